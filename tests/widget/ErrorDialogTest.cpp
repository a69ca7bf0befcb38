/*
 * Checks that ShowExceptionDialog and ShowDialog each raise exactly one message box, caught by
 * TDialogCatcher, and what that box holds. With an error, the text is the message followed on a
 * new line by the error's class name and message; without one, it is the message alone. The title
 * follows the kind of box.
 */
#include "app/ErrorDialog.h"

#include "WidgetTestSupport.h"
#include "common/Exceptions.h"
#include "engine/EngineErrors.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

// Error reaches the dialog through get(), so the first case, whose Error is null, takes the path
// without an error.
struct TExceptionCase {
    std::shared_ptr<std::exception> Error; // none for a box without an error
    QString Text;
};

TEST(ErrorDialogTest, ShowsMessageClassNameAndErrorMessageInAnErrorBox) {
    const TExceptionCase Cases[] = {
        {nullptr, QStringLiteral("failed to activate server")},
        {std::make_shared<EConvertError>("'abc' is not a valid integer value"),
         QStringLiteral("failed to activate server\nEConvertError: 'abc' is not a valid integer "
                        "value")},
        {std::make_shared<ENetworkError>(QStringLiteral("Address in use \u00b0")),
         QStringLiteral("failed to activate server\nENetworkError: Address in use \u00b0")},
        {std::make_shared<std::runtime_error>("boom"),
         QStringLiteral("failed to activate server\nstd::runtime_error: boom")},
    };
    for (const TExceptionCase& Case : Cases) {
        SCOPED_TRACE(Case.Text.toStdString());
        // A catcher per case keeps each case's box apart, and the ASSERT stops the case before
        // Dialogs()[0] is read when no box came.
        TDialogCatcher Catcher;
        ShowExceptionDialog(QStringLiteral("failed to activate server"), Case.Error.get());
        ASSERT_EQ(Catcher.Dialogs().size(), 1u);
        EXPECT_EQ(Catcher.Dialogs()[0].Title, QStringLiteral("Error"));
        EXPECT_EQ(Catcher.Dialogs()[0].Icon, QMessageBox::Critical);
        EXPECT_EQ(Catcher.Dialogs()[0].Text, Case.Text);
    }
}

TEST(ErrorDialogTest, TitleFollowsTheKindOfBox) {
    TDialogCatcher Catcher;
    ShowDialog(QStringLiteral("look"), QMessageBox::Warning);
    ASSERT_EQ(Catcher.Dialogs().size(), 1u);
    EXPECT_EQ(Catcher.Dialogs()[0].Title, QStringLiteral("Warning"));
    EXPECT_EQ(Catcher.Dialogs()[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Catcher.Dialogs()[0].Text, QStringLiteral("look"));
}

} // namespace
