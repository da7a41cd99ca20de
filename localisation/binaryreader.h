/*
 * Decodes integers and length-prefixed strings from a byte view, moving one cursor forward. The
 * wider reads are built on U8, and Need checks the remaining bytes before any are touched. The
 * reader only borrows the bytes, so they must outlive it.
 */
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace parketon::localisation {

/** Reads the little-endian stored layouts; running past the end is "Stream read error". */
class BinaryReader {
public:
    explicit BinaryReader(QByteArrayView data) : data_(data) {}

    std::uint8_t U8() {
        Need(1);
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::uint16_t U16() {
        // The low byte needs its own statement because the operands of | have no fixed evaluation
        // order; bytes 0x34 0x12 give 0x1234.
        const std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::int32_t I32() {
        std::uint32_t v = 0;
        for (int shift = 0; shift < 32; shift += 8) v |= std::uint32_t{U8()} << shift;
        return static_cast<std::int32_t>(v);
    }
    QByteArray ShortString() {
        const qsizetype n = U16();
        Need(n);
        QByteArray s = data_.sliced(pos_, n).toByteArray();
        pos_ += n;
        return s;
    }
    QString WideString() {
        const qsizetype n = U16();
        Need(2 * n);
        QString s(n, Qt::Uninitialized);
        for (qsizetype i = 0; i < n; ++i) s[i] = QChar(U16());
        return s;
    }
    qsizetype Position() const { return pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

private:
    void Need(qsizetype n) const {
        // Comparing with what is left avoids computing pos_ + n, which could overflow.
        if (n < 0 || data_.size() - pos_ < n) throw EReadError();
    }

    QByteArrayView data_;
    qsizetype pos_ = 0;
};

}  // namespace parketon::localisation
