#pragma once

#include "picture/picture.h"

#include <QWidget>

namespace parketon::widgets {

/**
 * The picture view: draws its picture at the picture's own size from its top-left corner,
 * cut off at its edges, on the window's background. It owns the current picture.
 */
class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    const picture::Picture& GetPicture() const { return picture_; }
    /** Replaces the picture and repaints the whole view. */
    void SetPicture(const picture::Picture& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    picture::Picture picture_;
};

}  // namespace parketon::widgets
