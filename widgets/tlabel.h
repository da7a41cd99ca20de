#pragma once

#include <QLabel>

namespace parketon::widgets {

/**
 * A label that sizes itself to its text whenever the text changes: a right-aligned label
 * keeps its right edge and grows to the left, any other keeps its left edge. Its own "text"
 * property shadows QLabel's, so translations set through the property system size it too.
 */
class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool autoSize READ autoSize WRITE setAutoSize)

public:
    explicit TLabel(QWidget* parent = nullptr);

    QString text() const { return QLabel::text(); }
    void setText(const QString& text);

    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool on) { autoSize_ = on; }

    /**
     * Starts automatic sizing for every TLabel under `root`. A window calls it once its
     * layout is loaded: the designed sizes stand until a text changes at run time, unless a
     * text does not fit its designed size in the font at hand; that label grows to its text.
     */
    static void EndLoading(QWidget* root);

    /** The size the label takes for a text: its advance and the font's line height. */
    QSize textSize(const QString& text) const;

private:
    // Sizes the label to its text, keeping the right edge of a right-aligned label.
    void Fit(bool growOnly);

    bool autoSize_ = true;
    bool loaded_ = false;
};

}  // namespace parketon::widgets
