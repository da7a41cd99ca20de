#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <cstdint>

namespace parketon::cli {

/**
 * A one-line progress bar redrawn in place (carriage return) on a terminal: tiles done,
 * tiles per second and the time left, and for a batch the pictures done. Redraws at most ten
 * times a second.
 */
class ProgressBar {
public:
    explicit ProgressBar(QTextStream& err);
    /** Ends a line the bar left open (a failure or a stop), so that a message starts afresh. */
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::int64_t done, std::int64_t total);
    /** A batch: the pictures done and in all, shown from then on when more than one. */
    void setPictures(std::int64_t done, std::int64_t total);
    /** The last line with its totals, and a line break. */
    void finish(std::int64_t written, std::int64_t skipped, std::int64_t blank = 0);
    /** The last line: `summary` and the time taken, and a line break. */
    void finishWith(const QString& summary);

    /** The bar's text for a state, without the carriage return. */
    static QString line(std::int64_t done, std::int64_t total, double seconds,
                        std::int64_t picturesDone = 0, std::int64_t picturesTotal = 0);

private:
    QTextStream& err_;
    QElapsedTimer clock_;
    qint64 lastDraw_ = -1000;
    std::int64_t picturesDone_ = 0;
    std::int64_t picturesTotal_ = 0;
    bool lineOpen_ = false;  // drawn, and not yet ended by a line break
};

}  // namespace parketon::cli
