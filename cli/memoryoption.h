#pragma once

#include <QCommandLineOption>
#include <QString>

#include <cstdint>

namespace parketon::cli {

/**
 * --memory SIZE, the same for every tool that reads pictures: how much memory a picture that
 * cannot be read band by band may take decoded whole.
 */
QCommandLineOption MemoryOption();

/** The bytes that --memory's value stands for; UsageError for text that is not a size. */
std::uint64_t ParseMemory(const QString& value);

}  // namespace parketon::cli
