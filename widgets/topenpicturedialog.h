#pragma once

#include "picture/picture.h"

#include <QFileDialog>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

namespace parketon::widgets {

class PicturePaintBox;

/**
 * The open-picture dialog: Qt's own (non-native) file dialog with a preview pane beside the
 * file list that shows the selected file's picture scaled to fit, with its size. The pane's
 * parts carry the object names PicturePanel, PictureLabel, PreviewButton, PaintPanel and
 * PaintBox, which the localisation binds to.
 *
 * Settings: one file at a time, which need not exist; the filter is given in the
 * "description|pattern|description|pattern" form and turned into the dialog's own syntax.
 */
class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
    // The language controller sets the filter through this property.
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)

public:
    explicit TOpenPictureDialog(QWidget* parent = nullptr);
    ~TOpenPictureDialog() override;

    QString Title() const { return windowTitle(); }
    void SetTitle(const QString& title) { setWindowTitle(title); }

    QString Filter() const { return filter_; }
    void SetFilter(const QString& filter);

    /** The name chosen the last time (empty at first); the dialog opens with it. */
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name) { fileName_ = name; }

    /** Shows the dialog modally; true when the user chose a file, whose full path is FileName. */
    bool Execute();

    /** The picture the preview shows now (empty when none). */
    const picture::Picture& PreviewPicture() const { return preview_; }

    /** Turns "description|pattern|..." into the dialog's name filters. */
    static QStringList NameFilters(const QString& filter);

private:
    void ShowPreview(const QString& path);
    void OpenFullSize();

    QString filter_;
    QString fileName_;
    picture::Picture preview_;
    QFrame* picturePanel_ = nullptr;
    QLabel* pictureLabel_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QFrame* paintPanel_ = nullptr;
    PicturePaintBox* paintBox_ = nullptr;
};

}  // namespace parketon::widgets
