#include "widgets/topenpicturedialog.h"

#include "core/errors.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

namespace parketon::widgets {

/** Draws a picture shrunk to fit with its proportions kept, centred; never enlarged. */
class PicturePaintBox : public QWidget {
public:
    explicit PicturePaintBox(QWidget* parent) : QWidget(parent) {}

    void SetPicture(const picture::Picture& picture) {
        picture_ = picture;
        shrunk_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.width() <= 0 || picture_.height() <= 0) return;
        QSizeF size(picture_.width(), picture_.height());
        if (size.width() > width() || size.height() > height()) {
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        }
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                            size);
        // Shrinking a big picture is slow; do it once per size, not on every paint.
        const QSize pixels = target.size().toSize().expandedTo(QSize(1, 1));
        if (shrunk_.size() != pixels) {
            shrunk_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            shrunk_.fill(Qt::transparent);
            QPainter shrink(&shrunk_);
            picture_.drawScaled(shrink, QRectF(QPointF(0, 0), QSizeF(pixels)));
        }
        QPainter painter(this);
        painter.drawImage(target.topLeft(), shrunk_);
    }

private:
    picture::Picture picture_;
    QImage shrunk_;
};

namespace {

/** The full-size view behind the preview button: the picture at its own size, scrollable. */
class FullSizeView : public QWidget {
public:
    FullSizeView(const picture::Picture& picture, QWidget* parent)
        : QWidget(parent), picture_(picture) {
        setFixedSize(std::max(1, picture.width()), std::max(1, picture.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        picture_.draw(painter, QPoint(0, 0));
    }

private:
    picture::Picture picture_;
};

/**
 * The preview button. Its hint is a translatable text and is shown as it stands, markup and
 * all, like every other text of the windows; Qt would show a hint that looks like markup as
 * rich text.
 */
class PreviewButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               Qt::convertFromPlainText(toolTip(), Qt::WhiteSpacePre), this,
                               QRect(), toolTipDuration());
            return true;
        }
        return QPushButton::event(event);
    }
};

}  // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog: the platform's cannot take a preview pane.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
    setSizeGripEnabled(true);

    picturePanel_ = new QFrame(this);
    picturePanel_->setObjectName(QStringLiteral("PicturePanel"));
    auto* panelLayout = new QVBoxLayout(picturePanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* topRow = new QHBoxLayout;
    pictureLabel_ = new QLabel(picturePanel_);
    pictureLabel_->setObjectName(QStringLiteral("PictureLabel"));
    previewButton_ = new PreviewButton(picturePanel_);
    previewButton_->setObjectName(QStringLiteral("PreviewButton"));
    previewButton_->setToolTip(QStringLiteral("Preview"));
    previewButton_->setIcon(QIcon::fromTheme(QStringLiteral("zoom-original")));
    if (previewButton_->icon().isNull()) previewButton_->setText(QStringLiteral("[ ]"));
    previewButton_->setEnabled(false);
    topRow->addWidget(pictureLabel_, 1);
    topRow->addWidget(previewButton_);
    panelLayout->addLayout(topRow);
    paintPanel_ = new QFrame(picturePanel_);
    paintPanel_->setObjectName(QStringLiteral("PaintPanel"));
    paintPanel_->setFrameShape(QFrame::StyledPanel);
    paintPanel_->setFrameShadow(QFrame::Sunken);
    paintPanel_->setMinimumSize(160, 160);
    auto* paintLayout = new QVBoxLayout(paintPanel_);
    paintLayout->setContentsMargins(2, 2, 2, 2);
    paintBox_ = new PicturePaintBox(paintPanel_);
    paintBox_->setObjectName(QStringLiteral("PaintBox"));
    paintLayout->addWidget(paintBox_);
    panelLayout->addWidget(paintPanel_, 1);

    // The non-native dialog lays itself out on a grid; the pane takes a new column beside it.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(picturePanel_, 0, grid->columnCount(), grid->rowCount(), 1);
    }

    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::ShowPreview);
    connect(previewButton_, &QPushButton::clicked, this, &TOpenPictureDialog::OpenFullSize);
    ShowPreview(QString());
}

TOpenPictureDialog::~TOpenPictureDialog() = default;

QStringList TOpenPictureDialog::NameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        // The dialog reads the patterns from a trailing "(...)"; most descriptions carry one.
        const QString trailer = u'(' + patterns + u')';
        result << (description.endsWith(trailer) ? description : description + u' ' + trailer);
    }
    return result;
}

void TOpenPictureDialog::SetFilter(const QString& filter) {
    filter_ = filter;
    setNameFilters(NameFilters(filter));
}

bool TOpenPictureDialog::Execute() {
    if (!fileName_.isEmpty()) {
        selectFile(fileName_);
    } else {
        selectFile(QString());
    }
    ShowPreview(fileName_);  // the file selected at the start is previewed as any other
    if (exec() != QDialog::Accepted) return false;
    const QStringList files = selectedFiles();
    fileName_ = files.isEmpty() ? QString() : files.first();
    return true;
}

void TOpenPictureDialog::ShowPreview(const QString& path) {
    preview_ = picture::Picture();
    bool shown = false;
    if (picture::NamesExistingFile(path)) {
        try {
            preview_ = picture::LoadPicture(path);
            shown = true;
        } catch (const Error&) {
            // Not a picture the loader takes: the pane stays empty.
        }
    }
    pictureLabel_->setText(
        shown ? QStringLiteral("%1 x %2").arg(preview_.width()).arg(preview_.height())
              : QStringLiteral("(None)"));
    previewButton_->setEnabled(shown && preview_.width() > 0 && preview_.height() > 0);
    paintBox_->SetPicture(preview_);
}

void TOpenPictureDialog::OpenFullSize() {
    QDialog view(this);
    view.setObjectName(QStringLiteral("PreviewWindow"));
    view.setWindowTitle(previewButton_->toolTip());
    auto* layout = new QVBoxLayout(&view);
    auto* scroll = new QScrollArea(&view);
    scroll->setWidget(new FullSizeView(preview_, scroll));
    layout->addWidget(scroll);
    view.resize(std::min(preview_.width() + 40, 1000), std::min(preview_.height() + 40, 800));
    view.exec();
}

}  // namespace parketon::widgets
