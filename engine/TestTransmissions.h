#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <span>
#include <vector>

// The hand-made data of the three test buttons, so an operator can see how a client copes with
// text where packets are expected, with a header near its largest values, and with one small
// packet of known contents.

// The text line "garbage" followed by CR LF.
std::span<const std::uint8_t> GarbageLine();

// A header with an unusual value in every field, sent alone.
TDataHeader ExtremeHeader(const TProtocolParser& Markers);

// One complete 76-byte packet: a "32fs" block of 3.1415925, 123456792 and -123.45 and a "32is"
// block of 0, -2147483648 and 2147483647.
void AppendTestPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers);
