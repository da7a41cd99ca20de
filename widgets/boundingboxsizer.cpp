/*
 * Watches the client's child widgets and refits the client and window around the visible ones. A
 * move, resize, show or hide event reaches eventFilter, which calls Apply; Apply's own moves raise
 * such events again, so applying_ keeps it from re-entering itself.
 */
#include "widgets/boundingboxsizer.h"

#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

namespace parketon::widgets {

BoundingBoxSizer::BoundingBoxSizer(QWidget* client, QWidget* window)
    : QObject(client), client_(client), window_(window) {
    // Only children present now are watched, so the controls must exist before the sizer is
    // created.
    for (QObject* child : client->children())
        if (child->isWidgetType()) child->installEventFilter(this);
    Apply();
}

bool BoundingBoxSizer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (!applying_) Apply();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void BoundingBoxSizer::Apply() {
    applying_ = true;
    QRect box;
    const auto children = client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // isHidden, unlike !isVisible, still counts a control whose window has not been shown yet.
    for (QWidget* child : children)
        if (!child->isHidden() && !child->isWindow()) box = box.united(child->geometry());
    if (!box.isNull() && box.topLeft() != QPoint(0, 0)) {
        const QPoint shift = -box.topLeft();
        // Hidden controls shift too, keeping their place relative to the others.
        for (QWidget* child : children)
            if (!child->isWindow()) child->move(child->pos() + shift);
        box.translate(shift);
    }
    const QSize size = box.isNull() ? QSize(0, 0) : box.size();
    client_->setFixedSize(size);
    int extra = 0;
    if (auto* main = qobject_cast<QMainWindow*>(window_); main && main->menuWidget())
        extra = main->menuWidget()->heightForWidth(size.width()) > 0
                    ? main->menuWidget()->heightForWidth(size.width())
                    : main->menuWidget()->sizeHint().height();
    if (window_ != client_) window_->setFixedSize(size.width(), size.height() + extra);
    applying_ = false;
}

}  // namespace parketon::widgets
