/*
 * Turns one TStatus snapshot into the nested JSON object of the status answers. A zero port reads
 * as not listening with a null port. Empty client and connection texts become null instead of
 * empty strings.
 */
#include "engine/Status.h"

#include <QJsonValue>

namespace {

QJsonValue TextOrNull(const QString& Text) {
    return Text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text);
}

} // namespace

// The 64-bit counters are cast to qint64 to select QJsonValue's integer constructor; JSON keeps
// them as doubles, so they are exact only up to 2^53.
QJsonObject TStatus::ToJson() const {
    return {
        {QStringLiteral("server"),
         QJsonObject{{QStringLiteral("listening"), ListeningPort != 0},
                     {QStringLiteral("port"),
                      ListeningPort != 0 ? QJsonValue(ListeningPort) : QJsonValue()}}},
        {QStringLiteral("commandClient"), TextOrNull(CommandClient)},
        {QStringLiteral("dataConnection"), TextOrNull(DataConnection)},
        {QStringLiteral("transfer"),
         QJsonObject{{QStringLiteral("auto-send-active"), AutoSendActive},
                     {QStringLiteral("samplesSent"), static_cast<qint64>(SamplesSent)},
                     {QStringLiteral("packetsSent"), static_cast<qint64>(PacketsSent)},
                     {QStringLiteral("bytesSent"), static_cast<qint64>(BytesSent)},
                     {QStringLiteral("rate"), Rate}}},
        {QStringLiteral("faults"),
         QJsonObject{{QStringLiteral("active"), static_cast<qint64>(FaultsActive)},
                     {QStringLiteral("fired"), static_cast<qint64>(FaultsFired)}}},
        {QStringLiteral("logLinesDropped"), static_cast<qint64>(LogLinesDropped)},
    };
}
