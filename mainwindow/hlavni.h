#pragma once

#include "engine/plan/tilegrid.h"
#include "ui_hlavni.h"

#include <QMainWindow>

#include <optional>

class QKeyEvent;

namespace parketon::localisation {
class TDKLanguageController;
}

namespace parketon::widgets {
class TOpenPictureDialog;
}

namespace parketon {

/**
 * The main window. Its controls come from hlavni.ui under the names the rest of the program
 * uses (FilePath, X, Y, BtnGO, Obrazek, TextSize, TextHodnota, PBar and the menu entries);
 * the program keeps its state in those controls and nowhere else. Each user action is one
 * handler below; every handler runs inside the failure guard.
 *
 * The handlers live in one file per feature: hlavni.cpp (start-up, key filter, counts,
 * exit), hlavni_picture.cpp, hlavni_export.cpp, hlavni_lang.cpp and hlavni_info.cpp.
 */
class THlavniForm : public QMainWindow, public Ui_THlavniForm {
    Q_OBJECT

public:
    explicit THlavniForm(QWidget* parent = nullptr);
    ~THlavniForm() override;

    // Non-visual parts that the layout file cannot hold.
    widgets::TOpenPictureDialog* OtevritObrazek = nullptr;
    localisation::TDKLanguageController* DKLanguageController1 = nullptr;
    QObject* XPManifest1 = nullptr;

    // Handlers, named after the control and the event.
    void BtnFilePathClick();
    void FilePathChange();
    void BtnGOClick();
    void XKeyPress(QChar& key);
    void YKeyPress(QChar& key);
    void XChange();
    void YChange();
    void FormCreate();
    void Konec1Click();
    void InfoClick();
    void LangCZClick();
    void LangENGClick();

    /**
     * Puts `path` into FilePath as typing it over the selected text would: FilePathChange
     * then turns it green or red and loads by its usual rules. Used for a picture named on
     * the command line and for a file dropped onto the window.
     */
    void EnterPicturePath(const QString& path);

    /** How many exports are running (an export can start another inside its event pump). */
    int ExportDepth = 0;
    /** A close request that arrived during an export; honoured when the last export ends. */
    bool CloseRequested = false;
    /** Closes the window if a close was requested while exports were running. */
    void FinishPendingClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Feature set-up, each in its feature's file, run by the constructor in this order.
    void CreateOpenPictureDialog();   // hlavni_picture.cpp
    void AcceptPictureDrops();        // hlavni_picture.cpp
    void CreateLanguageController();  // hlavni_lang.cpp, after the layout is complete

    void ConnectHandlers();
    void MatchDesignedTextWidths();
    bool shownOnce_ = false;
};

/** The one main window, set as soon as it starts being built. */
extern THlavniForm* HlavniForm;

/**
 * Reads the tile size from X, then Y. A size of 0 (or less) shows Error1 in the plain
 * message box and gives nothing; a text that is no number throws EConvertError.
 */
std::optional<engine::TileSize> ReadTileSize();

/** Recomputes the parts-count label from the picture and the tile-size fields. */
void UpdatePartCount();

}  // namespace parketon
