#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <cstdint>

// What the emulator is doing, taken at one moment: what the window's status shows and what the
// console's status and the control API's GET /status answer as JSON.
struct TStatus {
    quint16 ListeningPort = 0; // 0: the command server does not listen
    QString CommandClient;     // "address:port", empty while no client is connected
    QString DataConnection;    // the peer's "address:port" while open, empty otherwise
    bool AutoSendActive = false;
    // Since the last startTransfer: samples per channel, packets formed and bytes written.
    std::int64_t SamplesSent = 0;
    std::int64_t PacketsSent = 0;
    std::int64_t BytesSent = 0;
    double Rate = 0.0; // samples per second and channel over the last second
    std::int64_t FaultsActive = 0;
    std::int64_t FaultsFired = 0;
    std::int64_t LogLinesDropped = 0;

    QJsonObject ToJson() const;
};
