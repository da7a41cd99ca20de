#include "widgets/guard.h"

#include "core/errors.h"
#include "widgets/messagebox.h"

#include <QString>

#include <new>

namespace parketon::widgets {

void ReportFailure(std::exception_ptr failure) {
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        return;
    } catch (const Error& error) {
        message = error.message();
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    // Showing the box runs a nested event loop; a failure inside it must not escape either.
    try {
        ShowErrorBox(message);
    } catch (...) {
    }
}

}  // namespace parketon::widgets
