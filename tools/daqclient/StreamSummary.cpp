/*
 * Adds the run-wide checks to a TStreamSummary and renders it as text or JSON. CheckStream appends
 * failed checks for an empty stream and a low rate. SummaryText and SummaryJson read the same
 * counters and the same list from Problems, so both reports give failed checks, then the stream's
 * own problems, then the error, in that order. The summary's Ok and Rate decide each report's
 * result and rate.
 */
#include "tools/daqclient/StreamSummary.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

// printf rounding to a fixed number of decimals: Fixed(2.0 / 3, 2) gives "0.67".
std::string Fixed(double Value, int Decimals) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
    return Text;
}

// The shortest text that reads back as Value: "2", "0.5".
std::string Shortest(double Value) {
    char Text[64];
    // to_chars with no format picks the shortest form that reads back exactly, and 64 characters
    // hold any double.
    const auto Written = std::to_chars(Text, Text + sizeof Text, Value);
    return std::string(Text, Written.ptr);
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
    // The first connection is no reconnect: 3 connections give 2, and 0 stays 0 instead of
    // wrapping around.
    return Stats.Connections > 0 ? Stats.Connections - 1 : 0;
}

// The failed checks of the run first, as they are few and the stream's problems may be many; the
// error last, where the text summary has always given it.
std::vector<TStreamProblem> Problems(const TStreamSummary& Summary) {
    std::vector<TStreamProblem> All = Summary.FailedChecks;
    All.insert(All.end(), Summary.Stats.Problems.begin(), Summary.Stats.Problems.end());
    if (!Summary.Error.empty()) {
        All.push_back({.Kind = pkError, .Detail = Summary.Error});
    }
    return All;
}

std::string KindName(TProblemKind Kind) {
    // Indexed by TProblemKind, so the names have to follow the enum's order up to pkError; at()
    // throws for a kind outside the array.
    static constexpr std::array<const char*, pkError + 1> Names{
        "gap", "repeat", "malformed", "stray", "cut-off", "empty", "rate", "greeting", "error"};
    return Names.at(Kind);
}

// Where the problem is in words, then what it is; the checks of a run say all in their detail.
std::string ProblemText(const TStreamProblem& Problem) {
    // Run-wide checks carry no packet, and their detail already says everything.
    if (!Problem.Packet) {
        return Problem.Detail;
    }
    // Connection is read whenever Packet is set, so a problem with a packet must also carry its
    // connection. Stray bytes lie before a packet, hence the different word: "gap at packet 7 of
    // connection 2: ...".
    return KindName(Problem.Kind) + (Problem.Kind == pkStray ? " before packet " : " at packet ") +
           std::to_string(*Problem.Packet) + " of connection " +
           std::to_string(*Problem.Connection) + ": " + Problem.Detail;
}

template <typename T>
std::string JsonNumber(const std::optional<T>& Value) {
    return Value ? std::to_string(*Value) : "null";
}

} // namespace

double TStreamSummary::Rate() const noexcept {
    // Seconds stays 0 in a run without packets, and this guard keeps that case from dividing by
    // zero.
    return Seconds > 0.0 ? static_cast<double>(Stats.SamplesPerChannel) / Seconds : 0.0;
}

void CheckStream(TStreamSummary& Summary, double StreamSeconds, double MinRate, bool AllowEmpty) {
    const std::uint64_t Packets = Summary.Stats.Packets;
    // Shortest gives "the 2 s of --stream" for 2.0 instead of trailing zeros.
    const std::string Window = "the " + Shortest(StreamSeconds) + " s of --stream";
    if (Packets == 0 && !AllowEmpty) {
        Summary.FailedChecks.push_back({.Kind = pkEmpty,
                                        .Detail = "no complete packet arrived in " + Window +
                                                  " (--allow-empty accepts that)"});
    }
    // MinRate 0 turns the rate check off, and so does an empty stream that AllowEmpty accepts,
    // because any rate check would fail it.
    if (MinRate == 0.0 || (Packets == 0 && AllowEmpty)) {
        return;
    }
    float SampleRate = 0.0F;
    try {
        SampleRate = StrToSingle(Summary.SampleRate); // as daqemu reads it to pace the stream
    } catch (const EConvertError&) {
        Summary.FailedChecks.push_back(
            {.Kind = pkRate,
             .Detail = "getSampleRate answered \"" + Summary.SampleRate +
                       "\", which is no number to check the rate against (--min-rate 0 turns the "
                       "rate check off)"});
        return;
    }
    // Compared as sample counts, so that a stream of 0 s needs none.
    const double Least = MinRate * static_cast<double>(SampleRate) * StreamSeconds;
    const auto Samples = static_cast<double>(Summary.Stats.SamplesPerChannel);
    if (Samples < Least) {
        Summary.FailedChecks.push_back(
            {.Kind = pkRate,
             .Detail = "the rate achieved, " + Fixed(Samples / StreamSeconds, 2) +
                       " samples/s per channel over " + Window + ", is below " +
                       Fixed(Least / StreamSeconds, 2) + " (--min-rate " + Shortest(MinRate) +
                       " times getSampleRate's " + Summary.SampleRate + ")"});
    }
}

std::string SummaryText(const TStreamSummary& Summary) {
    const TStreamStats& Stats = Summary.Stats;
    std::string Text;
    const auto Line = [&Text](const std::string& Name, const std::string& Value) {
        // Pads every name to one column, 22 characters with the colon; a name longer than 21
        // characters would make the count underflow, and the longest used, "samples per channel",
        // has 19.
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
    for (const TStreamProblem& Problem : Problems(Summary)) {
        Line(Problem.Kind == pkError ? "error" : "problem", ProblemText(Problem));
    }
    Line("result", Summary.Ok() ? "valid" : "INVALID");
    return Text;
}

std::string SummaryJson(const TStreamSummary& Summary) {
    const TStreamStats& Stats = Summary.Stats;
    const auto Field = [](const std::string& Name, const std::string& Value) {
        return "\"" + Name + "\":" + Value;
    };
    std::string ProblemList;
    for (const TStreamProblem& Problem : Problems(Summary)) {
        // Each object is prefixed with a comma only when another came before it, so no trailing
        // comma appears.
        ProblemList += (ProblemList.empty() ? "{" : ",{") +
                       Field("kind", JsonString(KindName(Problem.Kind))) + "," +
                       Field("connection", JsonNumber(Problem.Connection)) + "," +
                       Field("packet", JsonNumber(Problem.Packet)) + "," +
                       Field("firstSample", JsonNumber(Problem.FirstSample)) + "," +
                       Field("samples", JsonNumber(Problem.Samples)) + "," +
                       Field("detail", JsonString(Problem.Detail)) + "}";
    }
    // Count appends its own comma, so each Count runs straight into the next field.
    const auto Count = [&Field](const std::string& Name, std::uint64_t Value) {
        return Field(Name, std::to_string(Value)) + ",";
    };
    // Keys come in a fixed order, and seconds and rate carry three decimals here, while the text
    // report gives the rate with two.
    return "{" + Field("ok", Summary.Ok() ? "true" : "false") + "," +
           Field("error", Summary.Error.empty() ? "null" : JsonString(Summary.Error)) + "," +
           Field("greeting", Summary.Greeting ? JsonString(*Summary.Greeting) : "null") + "," +
           Count("packets", Stats.Packets) + Count("channels", Summary.Channels) +
           Count("samplesPerChannel", Stats.SamplesPerChannel) +
           Field("seconds", Fixed(Summary.Seconds, 3)) + "," +
           Field("rate", Fixed(Summary.Rate(), 3)) + "," +
           Field("sampleRate", JsonString(Summary.SampleRate)) + "," + Count("gaps", Stats.Gaps) +
           Count("missingSamples", Stats.MissingSamples) + Count("repeats", Stats.Repeats) +
           Count("repeatedSamples", Stats.RepeatedSamples) +
           Count("malformedPackets", Stats.MalformedPackets) +
           Count("strayBytes", Stats.StrayBytes) + Count("cutOffBytes", Stats.CutOffBytes) +
           Count("reconnects", Reconnects(Stats)) + Field("problems", "[" + ProblemList + "]") +
           "}";
}
