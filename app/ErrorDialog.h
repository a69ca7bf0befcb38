#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>

// Shows a modal message box of kind Type (its icon and title) with Msg and one OK button, centred,
// and returns when the operator has closed it.
void ShowDialog(const QString& Msg, QMessageBox::Icon Type);

// The error box, titled "Error": Msg, a line break, the class name of E's dynamic type, ": " and
// E's message; Msg alone when E is nullptr.
void ShowExceptionDialog(const QString& Msg, const std::exception* E);

// The error box of an operator action that failed: What it was, and E (a TErrorPresenter).
void ShowErrorBox(const QString& What, const std::exception& E);
