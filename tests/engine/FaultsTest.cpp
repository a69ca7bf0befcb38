/*
 * Tests the fault catalogue and the fault list. ParseFault and TFaults::Add refuse a malformed
 * definition with a one-line EFaultError and fill in the defaults of an accepted one. Add,
 * Replace, Remove and Clear manage the list and its ids. Restart, PacketFirings, CommandFirings
 * and ConnectFirings decide when each fault fires, and Journal records those firings. Faults are
 * written as JSON text, turned into a QJsonValue by Json, and compared back as compact text by
 * Text. Firing counts and retirement carry over from one Restart to the next.
 */
#include "engine/Faults.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Wraps the text in brackets so that a bare scalar such as a string or number parses as a
// one-element array, then returns that element; a failed parse is reported together with the text.
QJsonValue Json(const char* Text) {
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray("[") + Text + QByteArray("]"));
    EXPECT_TRUE(Document.isArray()) << Text;
    return Document.array().first();
}

// Serialises the value inside a one-element array, so every expected string is wrapped in [ and ];
// QJsonObject writes its keys in sorted order, which fixes the member order in the expected texts.
std::string Text(const QJsonValue& Value) {
    return QJsonDocument(QJsonArray{Value}).toJson(QJsonDocument::Compact).toStdString();
}

// Message is only a prefix of the expected error, so a case may stop before a long tail such as
// the list of known kinds.
struct TRefusedCase {
    const char* Fault;
    const char* Message;
};

TEST(FaultCatalogue, RefusesABadFaultWithOneLineThatSaysWhy) {
    // Each case breaks one rule: the fault's shape, its kind, a member the kind does not take, how
    // triggers combine, a number's type or range, the characters of an id, or a field that only
    // one kind uses.
    const TRefusedCase Cases[] = {
        {R"("drop-packet")", "a fault is a JSON object such as {\"kind\": \"drop-packet\"}"},
        {R"({})", "a fault needs a kind"},
        {R"({"kind": 5})", "kind takes a string"},
        {R"({"kind": "explode"})", "unknown fault kind \"explode\" (drop-packet, "},
        {R"({"kind": "drop-packet", "colour": 1})",
         "unknown member \"colour\" for a drop-packet fault"},
        {R"({"kind": "drop-packet", "after-commands": 1})",
         "unknown member \"after-commands\" for a drop-packet fault"},
        {R"({"kind": "drop-packet", "command": "getChannels"})",
         "unknown member \"command\" for a drop-packet fault"},
        {R"({"kind": "drop-reply", "after-packets": 1})",
         "unknown member \"after-packets\" for a drop-reply fault"},
        {R"({"kind": "stall", "pieces": 3})", "unknown member \"pieces\" for a stall fault"},
        {R"({"kind": "no-connect", "after-ms": 5})",
         "unknown member \"after-ms\" for a no-connect fault"},
        {R"({"kind": "corrupt", "field": "packet-type", "channel": 1})",
         "unknown member \"channel\" for a corrupt fault"},
        {R"({"kind": "drop-packet", "after-packets": 1, "after-ms": 2})",
         "a fault takes at most one of after-packets, after-ms and after-commands"},
        {R"({"kind": "drop-packet", "every": 3})",
         "every needs a trigger: after-packets, after-ms or after-commands"},
        {R"({"kind": "drop-packet", "after-packets": "5"})", "after-packets takes a whole number"},
        {R"({"kind": "drop-packet", "after-packets": 2.5})", "after-packets takes a whole number"},
        {R"({"kind": "drop-packet", "after-packets": -1})",
         "after-packets takes a whole number from 0 to 9007199254740992, not -1"},
        {R"({"kind": "drop-packet", "after-ms": 3600001})",
         "after-ms takes a whole number from 0 to 3600000, not 3600001"},
        {R"({"kind": "drop-packet", "probability": 1.5})",
         "probability takes a number from 0 to 1, not 1.5"},
        {R"({"kind": "drop-packet", "times": true})", "times takes a whole number"},
        {R"({"kind": "drop-packet", "id": ""})",
         "id takes 1 to 64 of A-Z, a-z, 0-9, _, . and -, not \"\""},
        {R"({"kind": "drop-packet", "id": "a b"})",
         "id takes 1 to 64 of A-Z, a-z, 0-9, _, . and -, not \"a b\""},
        {R"({"kind": "corrupt"})", "corrupt needs field"},
        {R"({"kind": "corrupt", "field": "crc"})",
         "field takes start-marker, stop-marker, packet-size, packet-type, samples-in-packet, "
         "samples-so-far, relative-time, block-count, sample, not \"crc\""},
        {R"({"kind": "corrupt", "field": "start-marker", "value": 1})",
         "a corrupt start-marker takes no value: its first byte is inverted"},
        {R"({"kind": "corrupt", "field": "packet-size", "value": 1.5})",
         "value takes a whole number"},
        {R"({"kind": "corrupt", "field": "relative-time", "value": "never"})",
         "value of relative-time takes a number, \"nan\", \"inf\" or \"-inf\", not \"never\""},
        {R"({"kind": "split", "pieces": 1})", "pieces takes a whole number from 2 to 1000, not 1"},
        {R"({"kind": "truncate", "bytes": 0})",
         "bytes takes a whole number from 1 to 9007199254740992, not 0"},
        {R"({"kind": "truncate", "then": "wait"})", "then takes close, reset, stall, not \"wait\""},
        {R"({"kind": "counter-jump", "samples": 0})",
         "samples takes a whole number from -9007199254740992 to 9007199254740992 but 0, not 0"},
        {R"({"kind": "throttle"})", "throttle needs bytes-per-second"},
        {R"({"kind": "drift", "ppm": 100001})",
         "ppm takes a number from -100000 to 100000 but 0, not 100001"},
        {R"({"kind": "jitter", "ms": 0})", "ms takes a whole number from 1 to 1000, not 0"},
        {R"({"kind": "delay-reply", "ms": 50, "ms-max": 10})",
         "ms-max takes a value at least ms (50), not 10"},
        {R"({"kind": "replace-reply"})", "replace-reply needs text"},
        {R"({"kind": "error-reply", "text": 3})", "text takes a string"},
        {R"({"kind": "close-command", "how": "slam"})", "how takes close, reset, not \"slam\""},
        {R"({"kind": "drop-reply", "command": ""})",
         "command takes a command's name or *, not \"\""},
    };
    // Each case gets a fresh TFaults, so a refusal is judged on an empty list.
    for (const TRefusedCase& Case : Cases) {
        TFaults Faults;
        try {
            Faults.Add(Json(Case.Fault));
            // Reached only when Add returned without throwing.
            ADD_FAILURE() << Case.Fault << " was accepted";
        } catch (const EFaultError& E) {
            EXPECT_TRUE(std::string(E.what()).starts_with(Case.Message))
                << Case.Fault << ": " << E.what();
            // The whole message must fit on one line.
            EXPECT_EQ(std::string(E.what()).find('\n'), std::string::npos);
        }
        // A refused Add must leave no fault behind.
        EXPECT_EQ(Faults.ActiveCount(), 0) << Case.Fault;
    }
}

// Parameters is the compact JSON the parser keeps for the kind, compared after Text has wrapped it
// in brackets.
struct TAcceptedCase {
    const char* Fault;
    const char* Parameters; // with the defaults filled in
};

// Apart from Parameters, every accepted case keeps the default trigger of the next opportunity,
// one firing and probability 1.
TEST(FaultCatalogue, FillsInTheDefaultsOfEachKind) {
    const TAcceptedCase Cases[] = {
        {R"({"kind": "drop-packet"})", "{}"},
        {R"({"kind": "corrupt", "field": "sample"})",
         R"({"channel":0,"field":"sample","index":0})"},
        {R"({"kind": "corrupt", "field": "relative-time"})",
         R"({"field":"relative-time","value":"nan"})"},
        {R"({"kind": "corrupt", "field": "relative-time", "value": "-inf"})",
         R"({"field":"relative-time","value":"-inf"})"},
        {R"({"kind": "corrupt", "field": "sample", "channel": 1, "index": 2, "value": 0.5})",
         R"({"channel":1,"field":"sample","index":2,"value":0.5})"},
        {R"({"kind": "split"})", R"({"gap-ms":10,"pieces":2})"},
        {R"({"kind": "truncate"})", R"({"then":"close"})"},
        {R"({"kind": "counter-jump", "samples": -5})", R"({"samples":-5})"},
        {R"({"kind": "time-jump"})", R"({"ms":1000})"},
        {R"({"kind": "stall"})", R"({"ms":1000})"},
        {R"({"kind": "throttle", "bytes-per-second": 1000})",
         R"({"bytes-per-second":1000,"ms":0})"},
        {R"({"kind": "close-data"})", R"({"how":"close"})"},
        {R"({"kind": "no-connect"})", "{}"},
        {R"({"kind": "connect-delay"})", R"({"ms":1000})"},
        {R"({"kind": "drift", "ppm": -2.5})", R"({"ppm":-2.5})"},
        {R"({"kind": "jitter", "ms": 3})", R"({"ms":3})"},
        {R"({"kind": "delay-reply", "ms": 20})", R"({"ms":20,"ms-max":20})"},
        {R"({"kind": "error-reply"})", R"({"text":"injected fault"})"},
        {R"({"kind": "replace-reply", "text": "+OK 7"})", R"({"text":"+OK 7"})"},
        {R"({"kind": "split-reply", "pieces": 1000})", R"({"gap-ms":10,"pieces":1000})"},
        {R"({"kind": "close-command", "how": "reset"})", R"({"how":"reset"})"},
    };
    for (const TAcceptedCase& Case : Cases) {
        // ParseFault turns the JSON into a definition on its own, with no TFaults involved.
        const TFaultDef Def = ParseFault(Json(Case.Fault));
        EXPECT_EQ(Text(Def.Parameters), std::string("[") + Case.Parameters + "]") << Case.Fault;
        EXPECT_EQ(Def.Trigger, ftNext);
        EXPECT_EQ(Def.Times, 1);
        EXPECT_EQ(Def.Probability, 1);
        // Only faults of the command family get the catch-all * as their command filter; all other
        // faults get an empty one.
        EXPECT_EQ(Def.Command, Def.Family() == ffCommand ? "*" : "");
    }
}

// The explicit f2 is taken, so default ids go f1 and then f3. Clear empties the list but keeps the
// counter, so the next default id is f4 and not f1.
TEST(FaultList, DefaultIdsCountOnSkipTakenOnesAndNeverRestart) {
    TFaults Faults;
    EXPECT_EQ(Faults.Add(Json(R"({"kind": "drop-packet", "id": "f2"})")), "f2");
    EXPECT_EQ(Faults.Add(Json(R"({"kind": "drop-packet"})")), "f1");
    EXPECT_EQ(Faults.Add(Json(R"({"kind": "drop-packet"})")), "f3");
    // An id that is already listed is refused, even for a fault of another kind.
    EXPECT_THROW(Faults.Add(Json(R"({"kind": "stall", "id": "f3"})")), EFaultError);
    Faults.Clear();
    EXPECT_EQ(Faults.Add(Json(R"({"kind": "drop-packet"})")), "f4");
    Faults.Remove("f4");
    // Removing the same id a second time throws, because it is no longer listed.
    EXPECT_THROW(Faults.Remove("f4"), EFaultError);
}

// Replace checks the whole new array before it touches the list. A duplicate id inside the array,
// or any bad entry, throws and leaves the old list as it was.
TEST(FaultList, ReplacesTheWholeListOrNothing) {
    TFaults Faults;
    Faults.Add(Json(R"({"kind": "stall", "id": "keep"})"));
    EXPECT_THROW(Faults.Replace(Json(R"([{"kind": "stall", "id": "a"},
                                         {"kind": "drop-packet", "id": "a"}])")
                                    .toArray()),
                 EFaultError);
    EXPECT_THROW(Faults.Replace(Json(R"([{"kind": "stall"}, {"kind": "nothing"}])").toArray()),
                 EFaultError);
    // After both failed Replace calls, the list still holds only the fault added at the start.
    ASSERT_EQ(Faults.Definitions().size(), 1);
    EXPECT_EQ(Faults.Definitions()[0].toObject().value("id").toString(), "keep");
    // The ids of the old list are free for the new one.
    Faults.Replace(Json(R"([{"kind": "stall", "id": "keep"}, {"kind": "drop-packet"}])").toArray());
    // Definitions returns the stored JSON with ids filled in. The drop-packet gets f1, which shows
    // that the refused Replace, one of whose entries had no id, used up no default id.
    EXPECT_EQ(Text(Faults.Definitions()),
              R"([[{"id":"keep","kind":"stall"},{"id":"f1","kind":"drop-packet"}]])");
}

// The packets at which a fault fires over Count packets of a transfer started with Seed.
std::vector<std::int64_t> FiredPackets(const char* Fault, std::uint64_t Seed, int Count = 200) {
    TFaults Faults;
    Faults.Add(Json(Fault));
    // Starts a data transfer with Seed. Fault kinds that act on packets are counted from this
    // restart.
    Faults.Restart(ffData, Seed);
    std::vector<std::int64_t> Packets;
    for (int Packet = 0; Packet < Count; ++Packet)
        if (!Faults.PacketFirings({.Packet = Packet, .ElapsedMs = Packet * 10}).empty())
            Packets.push_back(Packet);
    return Packets;
}

using TPackets = std::vector<std::int64_t>;

// For after-ms 95 with every 30, 95 ms is first reached at packet 10 (100 ms), 125 ms more is
// reached at packet 13 (130 ms), and the next interval at packet 16 (160 ms).
TEST(FaultTriggers, FireWhereTheirTriggerAndRepetitionSay) {
    // With no trigger, a fault fires once at the first opportunity, packet 0.
    EXPECT_EQ(FiredPackets(R"({"kind": "drop-packet"})", 1), TPackets({0}));
    EXPECT_EQ(FiredPackets(R"({"kind": "drop-packet", "times": 3})", 1), TPackets({0, 1, 2}));
    EXPECT_EQ(FiredPackets(R"({"kind": "drop-packet", "after-packets": 5})", 1), TPackets({5}));
    // every 0 means each following packet, so times 3 gives packets 5, 6 and 7.
    EXPECT_EQ(
        FiredPackets(R"({"kind": "drop-packet", "after-packets": 5, "every": 0, "times": 3})", 1),
        TPackets({5, 6, 7}));
    // times 0 sets no limit. From 50, every 60 gives 110 and 170, and 230 lies past the 200
    // packets looked at.
    EXPECT_EQ(FiredPackets(R"({"kind": "drop-packet", "after-packets": 50, "every": 60,
                               "times": 0})",
                           1),
              TPackets({50, 110, 170}));
    // Packets every 10 ms: the first at or after 95 ms, then at least 30 ms later.
    EXPECT_EQ(
        FiredPackets(R"({"kind": "drop-packet", "after-ms": 95, "every": 30, "times": 3})", 1),
        TPackets({10, 13, 16}));
    // With probability 0 no draw passes, so even unlimited times never fires.
    EXPECT_EQ(FiredPackets(R"({"kind": "drop-packet", "probability": 0, "times": 0})", 1),
              TPackets());
    // Drift acts from its first firing on: it fires once, whatever times says.
    EXPECT_EQ(FiredPackets(R"({"kind": "drift", "ppm": 10, "times": 5})", 1), TPackets({0}));
}

// Draws depend on both the seed and the fault id: the same pair repeats the firings exactly.
TEST(FaultTriggers, TheSameSeedGivesTheSameFiringsAnotherSeedOthers) {
    const char* Fault = R"({"kind": "drop-packet", "id": "x", "probability": 0.3, "times": 0})";
    const TPackets First = FiredPackets(Fault, 42);
    EXPECT_EQ(FiredPackets(Fault, 42), First);
    // Seeds 42 and 43 must differ somewhere in 200 draws.
    EXPECT_NE(FiredPackets(Fault, 43), First);
    // A failed draw skips only that opportunity: about 30 % of 200 packets fire.
    EXPECT_GT(First.size(), 30u);
    // The bounds 30 and 90 sit well around the expected 60, so the check does not depend on one
    // generator's exact output.
    EXPECT_LT(First.size(), 90u);
    // Another id draws from another generator.
    EXPECT_NE(FiredPackets(R"({"kind": "drop-packet", "id": "y", "probability": 0.3,
                               "times": 0})",
                           42),
              First);
}

// Packet and command triggers count again from each Restart of their family, while times and
// retirement carry over. ConnectFirings fires on each call without a restart.
TEST(FaultTriggers, RestartAtEachTransferOrCommandConnectionOfTheirFamily) {
    TFaults Faults;
    // With after-packets 2 and times 2, the fault fires at packet 2 of a transfer, and it does so
    // for two transfers.
    Faults.Add(Json(R"({"kind": "drop-packet", "after-packets": 2, "times": 2})"));
    // The command filter is matched ignoring case, and after-commands 1 rules out command index 0.
    Faults.Add(Json(R"({"kind": "drop-reply", "command": "GETCHANNELS", "after-commands": 1,
                        "times": 0})"));
    Faults.Add(Json(R"({"kind": "no-connect", "times": 0})"));
    Faults.Restart(ffData, 7);
    // Packet 1 comes before the trigger.
    EXPECT_TRUE(Faults.PacketFirings({.Packet = 1}).empty());
    EXPECT_EQ(Faults.PacketFirings({.Packet = 2, .FirstSample = 10, .Samples = 5}).size(), 1u);
    Faults.Restart(ffData, 7);
    EXPECT_EQ(Faults.PacketFirings({.Packet = 2}).size(), 1u);
    // The third transfer finds the fault already retired.
    Faults.Restart(ffData, 7);
    EXPECT_TRUE(Faults.PacketFirings({.Packet = 2}).empty()); // retired after two firings
    // With times 0, no-connect fires on every connect attempt.
    EXPECT_EQ(Faults.ConnectFirings().size(), 1u);
    EXPECT_EQ(Faults.ConnectFirings().size(), 1u);

    Faults.Restart(ffCommand, 7);
    EXPECT_TRUE(Faults.CommandFirings({.CommandIndex = 0, .Command = "getChannels"}).empty());
    // Index 1 is past the trigger, but it is another command.
    EXPECT_TRUE(Faults.CommandFirings({.CommandIndex = 1, .Command = "getSampleRate"}).empty());
    // GETCHANNELS matches getChannels here.
    EXPECT_EQ(Faults.CommandFirings({.CommandIndex = 2, .Command = "getChannels"}).size(), 1u);
    // An empty command name does not match the GETCHANNELS filter.
    EXPECT_TRUE(Faults.CommandFirings({.CommandIndex = 3, .Command = ""}).empty());

    // The journal holds one entry per fault, in the order the faults were added.
    const QJsonArray Journal = Faults.Journal();
    ASSERT_EQ(Journal.size(), 3);
    const QJsonObject Packets = Journal[0].toObject();
    EXPECT_EQ(Packets.value("fired").toInt(), 2);
    EXPECT_TRUE(Packets.value("retired").toBool());
    // firings is listed newest first, so its last entry is the first firing, at packet 2 with the
    // sample range given then.
    const QJsonObject Oldest = Packets.value("firings").toArray().last().toObject();
    EXPECT_EQ(Oldest.value("packet").toInt(), 2);
    EXPECT_EQ(Oldest.value("firstSample").toInt(), 10);
    EXPECT_EQ(Oldest.value("samples").toInt(), 5);
    // The time text has a fixed length of 12 characters.
    EXPECT_EQ(Oldest.value("time").toString().size(), 12);
    const QJsonObject Reply = Journal[1].toObject().value("firings")[0].toObject();
    EXPECT_EQ(Reply.value("command").toString(), "getChannels");
    EXPECT_EQ(Reply.value("commandIndex").toInt(), 2);
    // A connect firing carries only its time.
    EXPECT_EQ(Journal[2].toObject().value("firings")[0].toObject().keys(), QStringList{"time"});
    // The total is 2 packet firings, 1 reply firing and 2 connect firings.
    EXPECT_EQ(Faults.FiredCount(), 5);
}

// Even without a Restart, a duplicate-packet fault with times 0 fires for all 150 packets. The
// journal counts all 150 but keeps only JournalDepth firings, newest first.
TEST(FaultJournal, KeepsTheLastFiringsNewestFirst) {
    TFaults Faults;
    Faults.Add(Json(R"({"kind": "duplicate-packet", "times": 0})"));
    for (int Packet = 0; Packet < 150; ++Packet)
        Faults.PacketFirings({.Packet = Packet});
    const QJsonObject Entry = Faults.Journal()[0].toObject();
    EXPECT_EQ(Entry.value("fired").toInt(), 150);
    const QJsonArray Firings = Entry.value("firings").toArray();
    ASSERT_EQ(Firings.size(), static_cast<qsizetype>(TFaults::JournalDepth));
    EXPECT_EQ(Firings.first().toObject().value("packet").toInt(), 149);
    // The kept firings run from packet 149 down to 50, so JournalDepth is 100.
    EXPECT_EQ(Firings.last().toObject().value("packet").toInt(), 50);
}

// Corrupting sample 4 of channel 1 needs at least 5 samples and 2 channels. A packet without them
// is no opportunity, so the single firing is kept until packet 2.
TEST(FaultTriggers, ACorruptOfABlockBeyondThePacketHasNoOpportunity) {
    TFaults Faults;
    Faults.Add(Json(R"({"kind": "corrupt", "field": "sample", "channel": 1, "index": 4})"));
    EXPECT_TRUE(Faults.PacketFirings({.Packet = 0, .Samples = 4, .Channels = 2}).empty());
    EXPECT_TRUE(Faults.PacketFirings({.Packet = 1, .Samples = 5, .Channels = 1}).empty());
    EXPECT_EQ(Faults.PacketFirings({.Packet = 2, .Samples = 5, .Channels = 2}).size(), 1u);
}

} // namespace
