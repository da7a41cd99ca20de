/*
 * Draws a progress line over itself on a text stream and closes it with a summary. One clock,
 * started in the constructor, supplies the redraw limit, the rate and the total time. setPictures
 * only stores its counts, so it must come before the update or finish that should show them.
 * lineOpen_ records whether the cursor still stands on a drawn bar.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

namespace parketon::cli {

namespace {

QString Duration(double seconds) {
    // Negative times count as zero. For example 125 s gives "2:05" and 3725 s gives "1:02:05".
    const auto total = static_cast<qint64>(std::llround(std::max(seconds, 0.0)));
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    if (h > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QChar(u'0'))
            .arg(s, 2, 10, QChar(u'0'));
    }
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}

}  // namespace

ProgressBar::ProgressBar(QTextStream& err) : err_(err) {
    clock_.start();
}

ProgressBar::~ProgressBar() {
    if (!lineOpen_) return;
    err_ << '\n';
    err_.flush();
}

QString ProgressBar::line(std::int64_t done, std::int64_t total, double seconds,
                          std::int64_t picturesDone, std::int64_t picturesTotal) {
    constexpr int kWidth = 30;
    // A total of zero counts as complete, which avoids dividing by it. With 45 of 120 tiles after
    // 9 s, the fraction 0.375 fills 11 of 30 cells, the rate is 5 and the 75 tiles left take
    // "0:15".
    const double fraction =
        total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    // The clamp keeps both string lengths from going negative if done passes total.
    const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    QString text = u'[' + QString(filled, u'#') + QString(kWidth - filled, u'.') + u']';
    if (picturesTotal > 1) {
        text += QStringLiteral(" %1/%2 pictures,").arg(picturesDone).arg(picturesTotal);
    }
    text += QStringLiteral(" %1/%2 tiles").arg(done).arg(total);
    if (rate > 0) {
        text += QStringLiteral("  %1 tiles/s  %2 left")
                    .arg(std::llround(rate))
                    .arg(Duration(static_cast<double>(total - done) / rate));
    }
    return text;
}

void ProgressBar::update(std::int64_t done, std::int64_t total) {
    const qint64 now = clock_.elapsed();
    // lastDraw_ starts at -1000, so the first call draws at once; a call with done at total is
    // drawn however soon it comes.
    if (now - lastDraw_ < 100 && done < total) return;
    lastDraw_ = now;
    err_ << '\r'
         << line(done, total, static_cast<double>(now) / 1000.0, picturesDone_, picturesTotal_)
         << "\x1b[K";
    err_.flush();
    lineOpen_ = true;
}

void ProgressBar::setPictures(std::int64_t done, std::int64_t total) {
    picturesDone_ = done;
    picturesTotal_ = total;
}

void ProgressBar::finish(std::int64_t written, std::int64_t skipped, std::int64_t blank) {
    QString summary;
    if (picturesTotal_ > 1) summary = QStringLiteral("%1 pictures, ").arg(picturesDone_);
    summary += QStringLiteral("%1 tiles written").arg(written);
    if (skipped > 0) summary += QStringLiteral(", %1 already there").arg(skipped);
    if (blank > 0) summary += QStringLiteral(", %1 blank left out").arg(blank);
    finishWith(summary);
}

void ProgressBar::finishWith(const QString& summary) {
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
    // The escape sequence erases what remains of a longer bar. Clearing lineOpen_ afterwards keeps
    // the destructor from adding a second line break.
    err_ << '\r' << summary << QStringLiteral(" in %1 s").arg(seconds, 0, 'f', 1) << "\x1b[K\n";
    err_.flush();
    lineOpen_ = false;
}

}  // namespace parketon::cli
