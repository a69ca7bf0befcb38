/*
 * Records each control given a reason, watches its events and rewrites its tooltip on every
 * EnabledChange; a control's record goes when the control is destroyed.
 */
#include "app/ToolTips.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

void TToolTips::Explain(QWidget* Control, const QString& What, const QString& WhyDisabled) {
    Control->setToolTip(What);
    // Without a reason the tooltip stays fixed and nothing is watched.
    if (WhyDisabled.isEmpty())
        return;
    FToolTips.push_back({Control, What, WhyDisabled});
    Show(FToolTips.back());
    Control->installEventFilter(this);
    // Drops the record, so the filter keeps none for a deleted control.
    connect(Control, &QObject::destroyed, this, [this](QObject* Gone) {
        std::erase_if(FToolTips, [Gone](const TToolTip& Tip) { return Tip.Control == Gone; });
    });
}

void TToolTips::Show(const TToolTip& Tip) {
    Tip.Control->setToolTip(Tip.Control->isEnabled()
                                ? Tip.What
                                : Tip.What + QStringLiteral("\n\nDisabled: ") + Tip.WhyDisabled);
}

bool TToolTips::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::EnabledChange)
        for (const TToolTip& Tip : FToolTips)
            if (Tip.Control == Watched)
                Show(Tip);
    return QObject::eventFilter(Watched, Event);
}
