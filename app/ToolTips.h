#pragma once

#include <QObject>
#include <QString>
#include <vector>

class QWidget;

// The tooltips of a window's controls: each says what its control does and, while the control is
// disabled, also why ("Disabled: …"), added and taken away as the control is disabled and enabled.
class TToolTips : public QObject {
public:
    using QObject::QObject;

    // Control's tooltip says What and, while it is disabled, WhyDisabled.
    void Explain(QWidget* Control, const QString& What, const QString& WhyDisabled = QString());

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TToolTip {
        QWidget* Control;
        QString What;
        QString WhyDisabled;
    };
    static void Show(const TToolTip& Tip);

    std::vector<TToolTip> FToolTips; // the controls whose tooltip says why they are disabled
};
