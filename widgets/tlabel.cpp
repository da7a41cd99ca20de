/*
 * Measures plain text and resizes the label when setText changes it. Sizing waits for loaded_,
 * which EndLoading sets, and needs autoSize_ on.
 */
#include "widgets/tlabel.h"

#include <QFontMetrics>

namespace parketon::widgets {

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    // Texts come from language files and constants and are shown as they stand: "<b>" is
    // three characters, not bold.
    setTextFormat(Qt::PlainText);
}

void TLabel::EndLoading(QWidget* root) {
    for (TLabel* label : root->findChildren<TLabel*>()) label->loaded_ = true;
}

QSize TLabel::textSize(const QString& text) const {
    const QFontMetrics metrics(font());
    int width = 0;
    const auto lines = text.split(u'\n');
    for (const QString& line : lines) {
        QString plain = line;
        // A CRLF line end must not add to the width.
        plain.remove(u'\r');
        width = std::max(width, metrics.horizontalAdvance(plain));
    }
    const int m = 2 * margin();
    return QSize(width + m, metrics.height() * static_cast<int>(lines.size()) + m);
}

void TLabel::setText(const QString& text) {
    if (text == QLabel::text()) return;
    QLabel::setText(text);
    if (!autoSize_ || !loaded_) return;
    const QSize size = textSize(text);
    QRect bounds = geometry();
    if (alignment() & Qt::AlignRight) {
        const int right = bounds.x() + bounds.width();
        // With x 100, width 50 and a new width of 70, the right edge stays at 150 and x becomes
        // 80; setSize then keeps that x.
        bounds.setX(right - size.width());
    }
    bounds.setSize(size);
    setGeometry(bounds);
}

}  // namespace parketon::widgets
