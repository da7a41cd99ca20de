// The cut button: asks for a folder and writes every tile of the picture as a BMP file.
#include "core/apppaths.h"
#include "engine/job/windowexport.h"
#include "mainwindow/hlavni.h"
#include "mainwindow/partcount.h"
#include "widgets/timage.h"
#include "widgets/tprogressbar.h"

#include <QFileDialog>

#include <exception>

namespace parketon {

namespace {

// The folder chooser: a fresh modal dialog at the program's folder for every export, with no
// way to create a folder. Qt's own dialog, so its texts are the platform's and the tests can
// find it by name. Returns nothing when cancelled.
std::optional<QString> SelectDirectory(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SelectDirDlg"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                      QFileDialog::ReadOnly);
    // The folder chooser's own words, whatever the language: Qt's dialog would say "Find
    // Directory" and "Choose".
    dialog.setWindowTitle(QStringLiteral("Select Directory"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Cancel"));
    dialog.setDirectory(ExecutableFolder());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // Without a trailing separator, except for the root itself.
    QString folder = chosen.first();
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    return folder;
}

// Counts a running export, and closes the window when the outermost one ends if a close was
// asked for meanwhile. On a failure the close waits: the error box comes first, while the
// window is still there, and the cut button's handler closes it after the box.
class ExportScope {
public:
    explicit ExportScope(THlavniForm& form)
        : form_(form), failuresBefore_(std::uncaught_exceptions()) {
        ++form_.ExportDepth;
    }
    ~ExportScope() {
        --form_.ExportDepth;
        if (std::uncaught_exceptions() == failuresBefore_) form_.FinishPendingClose();
    }
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;

private:
    THlavniForm& form_;
    int failuresBefore_;
};

}  // namespace

void THlavniForm::BtnGOClick() {
    ExportScope scope(*this);

    const std::optional<engine::TileSize> size = ReadTileSize();
    if (!size) return;
    const std::optional<QString> folder = SelectDirectory(this);
    if (!folder) return;

    // The export's inputs, fixed from here on. The picture copy keeps the pixels the export
    // started with alive, shared with the view, whatever the view shows meanwhile.
    const picture::Picture picture = Obrazek->GetPicture();
    engine::TileExportJob job;
    job.folder = *folder;
    job.size = *size;
    job.grid =
        engine::ComputeTileGrid(picture.width(), picture.height(), size->width, size->height);
    if (picture.isBitmap()) job.bitmap = picture.bitmap();
    if (job.grid.Columns < 1) return;

    PBar->SetMax(job.grid.Columns - 1);
    PBar->SetPosition(0);
    // The bar lives as long as the window, which outlives every export run from it.
    widgets::TProgressBar* bar = PBar;
    engine::ExportTiles(job, mainwindow::ProgressAndEvents(
                                 [bar](std::int32_t column) { bar->SetPosition(column); }));
}

}  // namespace parketon
