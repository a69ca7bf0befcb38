/*
 * Rewrites one field of a packet that is already written, in place, for a corrupt fault, and
 * returns the log text for it. CorruptPacket takes the field name from the fault's parameters.
 * Integer header fields and block counts go to SetWhole, the time field to SetRelativeTime and a
 * channel's sample to SetSample; a marker has its byte inverted directly. Each helper reads and
 * writes little-endian at a fixed offset and returns the new value as text.
 */
#include "engine/PacketFaults.h"

#include "common/ConvertUtilsBasic.h"

#include <cmath>
#include <limits>

namespace {

// Byte offsets of the header fields within the packet, as CorruptPacket addresses them.
constexpr std::size_t PacketSizeAt = 8;
constexpr std::size_t PacketTypeAt = 12;
constexpr std::size_t SamplesInPacketAt = 16;
constexpr std::size_t SamplesSoFarAt = 20;
constexpr std::size_t RelativeTimeAt = 28;

// An integer field of type T at Offset: the value given (wrapped to T's width) or the old one +1.
template <typename T>
QString SetWhole(std::span<std::uint8_t> Bytes, std::size_t Offset, const QJsonValue& Value) {
    using TUnsigned = std::make_unsigned_t<T>;
    // The arithmetic runs on the unsigned type so that +1 wraps instead of overflowing. A uint32
    // field holding 4294967295 becomes 0, and 4294967295 given for an int32 field is stored and
    // logged as -1.
    const auto Old = static_cast<TUnsigned>(LoadLittleEndian<T>(Bytes.data() + Offset));
    const auto New =
        static_cast<T>(Value.isUndefined() ? static_cast<TUnsigned>(Old + 1u)
                                           : static_cast<TUnsigned>(Value.toInteger()));
    StoreLittleEndian(Bytes.data() + Offset, New);
    return QString::number(New);
}

// 17 significant digits let the text read back as the same double, and a float sample shows its
// exact widened value: 0.1f logs as 0.10000000149011612.
QString FloatText(double Value) {
    if (std::isnan(Value))
        return QStringLiteral("nan");
    if (std::isinf(Value))
        return Value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(Value, 'g', 17);
}

QString SetRelativeTime(std::span<std::uint8_t> Bytes, const QJsonValue& Value) {
    double New = 0;
    // Only a string selects a non-finite time: "nan" and "inf" as named, and any other string
    // minus infinity. A number is stored as it is.
    if (Value.isString()) {
        const QString Text = Value.toString();
        New = Text == QLatin1String("nan")   ? std::numeric_limits<double>::quiet_NaN()
              : Text == QLatin1String("inf") ? std::numeric_limits<double>::infinity()
                                             : -std::numeric_limits<double>::infinity();
    } else {
        New = Value.toDouble();
    }
    StoreLittleEndian(Bytes.data() + RelativeTimeAt, New);
    return FloatText(New);
}

QString SetSample(std::span<std::uint8_t> Bytes, std::size_t Offset, const QJsonValue& Value,
                  TSampleType Type) {
    // A 32is sample takes the whole part of any number it is given, wrapped to 32 bits (the
    // remainder keeps the conversion defined for a number of any size).
    constexpr double Wrap = 4294967296.0;
    // Example: 3000000000 is unchanged by fmod and wraps to -1294967296 in SetWhole, while -1.7
    // truncates to -1. An undefined value passes through so that SetWhole adds 1.
    if (Type == stInt32)
        return SetWhole<std::int32_t>(
            Bytes, Offset,
            Value.isUndefined()
                ? Value
                : QJsonValue(static_cast<qint64>(std::fmod(std::trunc(Value.toDouble()), Wrap))));
    const float Old = LoadLittleEndian<float>(Bytes.data() + Offset);
    // Without a value the old float gets 1.0f added; with one, the double is narrowed to float.
    const float New = Value.isUndefined() ? Old + 1.0f : static_cast<float>(Value.toDouble());
    StoreLittleEndian(Bytes.data() + Offset, New);
    return FloatText(New);
}

} // namespace

QString PacketText(std::int64_t Packet, std::int64_t FirstSample, std::int64_t Samples) {
    // The sum runs in unsigned arithmetic so that it wraps rather than overflowing. FirstSample
    // 100 with Samples 10 gives "samples 100 to 109".
    const auto Last = static_cast<std::int64_t>(static_cast<std::uint64_t>(FirstSample) +
                                                static_cast<std::uint64_t>(Samples) - 1u);
    return QStringLiteral("packet %1 (samples %2 to %3)").arg(Packet).arg(FirstSample).arg(Last);
}

QString CorruptPacket(std::span<std::uint8_t> Bytes, const TPacketPlan& Plan,
                      const QJsonObject& Parameters, TSampleType SampleType) {
    const QString Field = Parameters.value(QLatin1String("field")).toString();
    const QJsonValue Value = Parameters.value(QLatin1String("value"));
    // Each channel's block is its count followed by SamplesPerBlock samples, and the blocks lie
    // back to back after the data header.
    const std::size_t BlockLength = CountLength + std::size_t{Plan.SamplesPerBlock} * SampleLength;
    QString New;
    if (Field == QLatin1String("start-marker") || Field == QLatin1String("stop-marker")) {
        // The start marker begins at byte 0 and the stop marker fills the packet's last
        // MarkerLength bytes. A marker's log text names no value.
        std::uint8_t& First =
            Bytes[Field == QLatin1String("start-marker") ? 0 : Bytes.size() - MarkerLength];
        First = static_cast<std::uint8_t>(~First);
        return Field + QStringLiteral(" with its first byte inverted");
    }
    // A missing channel or index reads as 0.
    const qint64 Channel = Parameters.value(QLatin1String("channel")).toInteger();
    const qint64 Index = Parameters.value(QLatin1String("index")).toInteger();
    if (Field == QLatin1String("packet-size"))
        New = SetWhole<std::uint32_t>(Bytes, PacketSizeAt, Value);
    else if (Field == QLatin1String("packet-type"))
        New = SetWhole<std::uint32_t>(Bytes, PacketTypeAt, Value);
    else if (Field == QLatin1String("samples-in-packet"))
        New = SetWhole<std::uint32_t>(Bytes, SamplesInPacketAt, Value);
    else if (Field == QLatin1String("samples-so-far"))
        New = SetWhole<std::int64_t>(Bytes, SamplesSoFarAt, Value);
    else if (Field == QLatin1String("relative-time"))
        New = SetRelativeTime(Bytes, Value);
    else {
        // Example: channel 2 and index 3 put the block at DataHeaderLength + 2 * BlockLength, and
        // the sample CountLength + 3 * SampleLength further on.
        const std::size_t BlockAt =
            DataHeaderLength + static_cast<std::size_t>(Channel) * BlockLength;
        if (Field == QLatin1String("block-count")) {
            New = SetWhole<std::int32_t>(Bytes, BlockAt, Value);
            return QStringLiteral("block-count of channel %1 set to %2").arg(Channel).arg(New);
        }
        // sample: the catalogue knows no other field
        New =
            SetSample(Bytes, BlockAt + CountLength + static_cast<std::size_t>(Index) * SampleLength,
                      Value, SampleType);
        return QStringLiteral("sample %1 of channel %2 set to %3").arg(Index).arg(Channel).arg(New);
    }
    return Field + QStringLiteral(" set to ") + New;
}
