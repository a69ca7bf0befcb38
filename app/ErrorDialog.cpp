/*
 * Shows modal message boxes titled by their icon kind. The exception box adds the exception's
 * readable dynamic type name and its ErrorText beneath the caller's message.
 */
#include "app/ErrorDialog.h"

#include "engine/EngineErrors.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

QString DialogTitle(QMessageBox::Icon Type) {
    switch (Type) {
    case QMessageBox::Critical:
        return QStringLiteral("Error");
    case QMessageBox::Warning:
        return QStringLiteral("Warning");
    case QMessageBox::Information:
        return QStringLiteral("Information");
    case QMessageBox::Question:
        return QStringLiteral("Confirm");
    case QMessageBox::NoIcon:
        break;
    }
    // Reached for NoIcon, and for any icon value outside the cases above.
    return QStringLiteral("daqemu");
}

// The readable C++ name of E's dynamic type: "EConvertError", "std::runtime_error".
QString ClassName(const std::exception& E) {
    const char* Mangled = typeid(E).name();
    int Status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees. When demangling fails,
    // Status is nonzero and the mangled name is shown instead.
    const std::unique_ptr<char, decltype(&std::free)> Demangled(
        abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), &std::free);
    return QString::fromUtf8(Status == 0 && Demangled ? Demangled.get() : Mangled);
}

} // namespace

void ShowDialog(const QString& Msg, QMessageBox::Icon Type) {
    QMessageBox Box(Type, DialogTitle(Type), Msg, QMessageBox::Ok);
    Box.exec();
}

void ShowExceptionDialog(const QString& Msg, const std::exception* E) {
    ShowDialog(E ? Msg + QLatin1Char('\n') + ClassName(*E) + QStringLiteral(": ") + ErrorText(*E)
                 : Msg,
               QMessageBox::Critical);
}

void ShowErrorBox(const QString& What, const std::exception& E) {
    ShowExceptionDialog(What, &E);
}
