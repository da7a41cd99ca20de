#pragma once

#include <QObject>

class QWidget;

namespace parketon::widgets {

/**
 * Keeps a window's client area equal to the bounding box of its visible controls. After any
 * control moves, resizes, shows or hides, the controls are shifted together so that the box
 * starts at the client area's top-left corner, and the client area (with the window around
 * it) takes the box's size. The window cannot be resized by the user.
 */
class BoundingBoxSizer : public QObject {
    Q_OBJECT

public:
    /** `client` holds the controls; `window` is the top-level window around it. */
    BoundingBoxSizer(QWidget* client, QWidget* window);

    /** Recomputes the box now. */
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* client_;
    QWidget* window_;
    bool applying_ = false;
};

}  // namespace parketon::widgets
