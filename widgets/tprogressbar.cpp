#include "widgets/tprogressbar.h"

#include <algorithm>

namespace parketon::widgets {

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    Apply();
}

void TProgressBar::SetMax(int max) {
    max_ = max;
    Apply();
}

void TProgressBar::SetPosition(int position) {
    position_ = position;
    Apply();
}

void TProgressBar::Apply() {
    if (max_ <= 0) {
        // An empty range: full when the position has reached it.
        setRange(0, 1);
        setValue(position_ >= max_ ? 1 : 0);
        return;
    }
    setRange(0, max_);
    setValue(std::clamp(position_, 0, max_));
}

}  // namespace parketon::widgets
