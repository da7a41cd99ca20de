/*
 * Stores the picture given to SetPicture and schedules a repaint, in which paintEvent draws it
 * from the widget's origin.
 */
#include "widgets/timage.h"

#include <QPainter>

namespace parketon::widgets {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const picture::Picture& picture) {
    picture_ = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    picture_.draw(painter, QPoint(0, 0));
}

}  // namespace parketon::widgets
