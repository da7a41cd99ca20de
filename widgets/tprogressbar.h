#pragma once

#include <QProgressBar>

namespace parketon::widgets {

/**
 * A continuous progress bar driven by a maximum and a position, the minimum staying 0. A
 * maximum of 0 shows a full bar at position 0 (Qt alone would show its busy animation).
 */
class TProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMax(int max);
    void SetPosition(int position);

private:
    void Apply();
    int max_ = 100;
    int position_ = 0;
};

}  // namespace parketon::widgets
