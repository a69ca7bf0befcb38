#pragma once

#include "protocol/PacketWriter.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <span>

// What a fault does to the bytes of one packet, and how the log names a packet.

// "packet P (samples A to B)": the packet's index in the transfer and its samples as on the wire.
QString PacketText(std::int64_t Packet, std::int64_t FirstSample, std::int64_t Samples);

// Sets one field of the whole packet Bytes (as Plan wrote it) as a corrupt's Parameters say:
// a marker gets its first byte inverted; a number its value (wrapped to the field's width, a float
// sample rounded to float) or by default +1; RelativeTime its value in seconds or by default NaN.
// SampleType is the encoding of the channel that a sample's corrupt names. Returns what the log
// says: "FIELD set to VALUE".
QString CorruptPacket(std::span<std::uint8_t> Bytes, const TPacketPlan& Plan,
                      const QJsonObject& Parameters, TSampleType SampleType);
