#include "tools/daqclient/StreamSummary.h"

#include <cstdio>

namespace {

std::string Fixed(double Value, int Decimals) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
    return Text;
}

std::string JsonString(const std::string& Text) {
    std::string Quoted = "\"";
    for (const char Character : Text) {
        const auto Code = static_cast<unsigned char>(Character);
        if (Character == '"' || Character == '\\') {
            Quoted += '\\';
            Quoted += Character;
        } else if (Code < 0x20) {
            char Escape[8];
            std::snprintf(Escape, sizeof Escape, "\\u%04x", Code);
            Quoted += Escape;
        } else {
            Quoted += Character;
        }
    }
    return Quoted + "\"";
}

std::uint64_t Reconnects(const TStreamStats& Stats) {
    return Stats.Connections > 0 ? Stats.Connections - 1 : 0;
}

} // namespace

double TStreamSummary::Rate() const noexcept {
    return Seconds > 0.0 ? static_cast<double>(Stats.SamplesPerChannel) / Seconds : 0.0;
}

std::string SummaryText(const TStreamSummary& Summary) {
    const TStreamStats& Stats = Summary.Stats;
    std::string Text;
    const auto Line = [&Text](const std::string& Name, const std::string& Value) {
        Text += Name + ":" + std::string(21 - Name.size(), ' ') + Value + "\n";
    };
    Line("packets", std::to_string(Stats.Packets));
    Line("channels", std::to_string(Summary.Channels));
    Line("samples per channel", std::to_string(Stats.SamplesPerChannel));
    Line("rate", Fixed(Summary.Rate(), 2) + " samples/s per channel over " +
                     Fixed(Summary.Seconds, 3) + " s (getSampleRate: " + Summary.SampleRate + ")");
    Line("gaps", std::to_string(Stats.Gaps) + " (" + std::to_string(Stats.MissingSamples) +
                     " samples missing)");
    Line("repeats", std::to_string(Stats.Repeats) + " (" + std::to_string(Stats.RepeatedSamples) +
                        " samples repeated)");
    Line("malformed packets", std::to_string(Stats.MalformedPackets));
    Line("stray bytes", std::to_string(Stats.StrayBytes));
    Line("cut-off bytes", std::to_string(Stats.CutOffBytes));
    Line("reconnects", std::to_string(Reconnects(Stats)));
    for (const std::string& Problem : Stats.Problems) {
        Line("problem", Problem);
    }
    if (!Summary.Error.empty()) {
        Line("error", Summary.Error);
    }
    Line("result", Summary.Ok() ? "valid" : "INVALID");
    return Text;
}

std::string SummaryJson(const TStreamSummary& Summary) {
    const TStreamStats& Stats = Summary.Stats;
    std::string Problems;
    for (const std::string& Problem : Stats.Problems) {
        Problems += (Problems.empty() ? "" : ",") + JsonString(Problem);
    }
    const auto Field = [](const std::string& Name, const std::string& Value) {
        return "\"" + Name + "\":" + Value;
    };
    const auto Count = [&Field](const std::string& Name, std::uint64_t Value) {
        return Field(Name, std::to_string(Value)) + ",";
    };
    return "{" + Field("ok", Summary.Ok() ? "true" : "false") + "," +
           Field("error", Summary.Error.empty() ? "null" : JsonString(Summary.Error)) + "," +
           Count("packets", Stats.Packets) + Count("channels", Summary.Channels) +
           Count("samplesPerChannel", Stats.SamplesPerChannel) +
           Field("seconds", Fixed(Summary.Seconds, 3)) + "," +
           Field("rate", Fixed(Summary.Rate(), 3)) + "," +
           Field("sampleRate", JsonString(Summary.SampleRate)) + "," + Count("gaps", Stats.Gaps) +
           Count("missingSamples", Stats.MissingSamples) + Count("repeats", Stats.Repeats) +
           Count("repeatedSamples", Stats.RepeatedSamples) +
           Count("malformedPackets", Stats.MalformedPackets) +
           Count("strayBytes", Stats.StrayBytes) + Count("cutOffBytes", Stats.CutOffBytes) +
           Count("reconnects", Reconnects(Stats)) + Field("problems", "[" + Problems + "]") + "}";
}
