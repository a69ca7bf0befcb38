-- Wireshark dissector for daqemu and the data-acquisition protocol it speaks: the text command
-- channel and the binary data channel that the server opens back to the client.
--
-- The command channel is found on its port (preference, 8112 by default). Each client line is a
-- request (command and arguments), each server line a reply (status and text); a block from
-- "+STX" to "+ETX" is one reply with its items. The port of a "startTransfer N" request makes the
-- connections to port N data connections; fixed data ports can be given as a preference.
--
-- The data channel is reassembled into packets: header fields, each block's sample count and its
-- first samples (as float or int32 once getChannels has named the channels' data types), and the
-- stop marker. Expert infos flag a start or stop marker that is wrong, a PacketSize that does not
-- match the blocks, a gap or repeat of SamplesAcquiredSoFar against the previous packet of the same
-- connection, bytes between packets, and a packet cut off by the end of its connection.
--
-- Install: copy to Wireshark's Lua plugin folder (Help > About > Folders), or try it with
-- tshark -X lua_script:daqemu.lua -r capture.pcap

local MARKER_LENGTH = 8
local HEADER_LENGTH = 36
local START_MARKER = "0001020304050607"
local STOP_MARKER = "0706050403020100"
-- How many samples of each block the tree shows.
local SHOWN_SAMPLES = 4

local cmd = Proto("daqemu_cmd", "daqemu command channel")
local data = Proto("daqemu_data", "daqemu data channel")

cmd.prefs.port = Pref.uint("Command port", 8112, "TCP port of the command channel")
data.prefs.ports = Pref.range("Fixed data ports", "",
    "Ports that always carry the data channel, besides those learned from startTransfer", 65535)

local cf = {
    request = ProtoField.string("daqemu_cmd.request", "Request"),
    command = ProtoField.string("daqemu_cmd.command", "Command"),
    arguments = ProtoField.string("daqemu_cmd.arguments", "Arguments"),
    reply = ProtoField.string("daqemu_cmd.reply", "Reply"),
    status = ProtoField.string("daqemu_cmd.status", "Status"),
    text = ProtoField.string("daqemu_cmd.text", "Text"),
    block = ProtoField.string("daqemu_cmd.block", "Block"),
    item = ProtoField.string("daqemu_cmd.item", "Item"),
    data_port = ProtoField.uint16("daqemu_cmd.data_port", "Data port"),
}
cmd.fields = { cf.request, cf.command, cf.arguments, cf.reply, cf.status, cf.text, cf.block,
               cf.item, cf.data_port }

local df = {
    packet = ProtoField.none("daqemu_data.packet", "Packet"),
    start_marker = ProtoField.bytes("daqemu_data.start_marker", "StartPacket"),
    packet_size = ProtoField.uint32("daqemu_data.packet_size", "PacketSize"),
    packet_type = ProtoField.uint32("daqemu_data.packet_type", "PacketType"),
    samples_in_packet = ProtoField.uint32("daqemu_data.samples_in_packet", "SamplesInPacket"),
    samples_so_far = ProtoField.int64("daqemu_data.samples_so_far", "SamplesAcquiredSoFar"),
    relative_time = ProtoField.double("daqemu_data.relative_time", "RelativeTime"),
    block = ProtoField.none("daqemu_data.block", "Block"),
    channel = ProtoField.uint32("daqemu_data.channel", "Channel"),
    block_count = ProtoField.int32("daqemu_data.block_count", "Sample count"),
    sample_float = ProtoField.float("daqemu_data.sample_float", "Sample"),
    sample_int = ProtoField.int32("daqemu_data.sample_int", "Sample"),
    sample_raw = ProtoField.bytes("daqemu_data.sample_raw", "Sample"),
    stop_marker = ProtoField.bytes("daqemu_data.stop_marker", "Stop marker"),
    stray = ProtoField.bytes("daqemu_data.stray", "Stray bytes"),
    cut = ProtoField.uint32("daqemu_data.cut_bytes", "Bytes of a cut-off packet"),
}
data.fields = { df.packet, df.start_marker, df.packet_size, df.packet_type, df.samples_in_packet,
                df.samples_so_far, df.relative_time, df.block, df.channel, df.block_count,
                df.sample_float, df.sample_int, df.sample_raw, df.stop_marker, df.stray, df.cut }

local ex = {
    bad_start = ProtoExpert.new("daqemu_data.bad_start_marker", "Start marker is wrong",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_stop = ProtoExpert.new("daqemu_data.bad_stop_marker", "Stop marker is wrong",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_size = ProtoExpert.new("daqemu_data.size_mismatch",
        "PacketSize does not match the blocks", expert.group.MALFORMED, expert.severity.ERROR),
    gap = ProtoExpert.new("daqemu_data.gap", "Samples missing before this packet",
        expert.group.SEQUENCE, expert.severity.WARN),
    repeat_ = ProtoExpert.new("daqemu_data.repeat", "Samples repeated by this packet",
        expert.group.SEQUENCE, expert.severity.WARN),
    stray = ProtoExpert.new("daqemu_data.stray_bytes", "Bytes between packets",
        expert.group.MALFORMED, expert.severity.WARN),
    cut = ProtoExpert.new("daqemu_data.cut_off", "Packet cut off by the end of the connection",
        expert.group.MALFORMED, expert.severity.ERROR),
}
data.experts = { ex.bad_start, ex.bad_stop, ex.bad_size, ex.gap, ex.repeat_, ex.stray, ex.cut }

local tcp_stream = Field.new("tcp.stream")
local tcp_fin = Field.new("tcp.flags.fin")
local tcp_reset = Field.new("tcp.flags.reset")
local tcp_srcport = Field.new("tcp.srcport")
local tcp_dstport = Field.new("tcp.dstport")

local tcp_table = DissectorTable.get("tcp.port")

-- What the first pass learns, kept for the passes after it.
local learned_ports = {}  -- data port -> true
local channel_types = {}  -- data port -> { "32fs", "32is", ... }
local last_channels = {}  -- command stream -> data types of the last getChannels reply
local streams = {}        -- data stream -> { next_sample, pending = { have, need } }
local verdicts = {}       -- "frame:offset" -> { kind, count } of the sequence check
local cuts = {}           -- frame -> bytes of the packet its end cut off

local function learn_data_port(port)
    if not learned_ports[port] then
        learned_ports[port] = true
        tcp_table:add(port, data)
    end
end

local function trim_cr(line)
    return (line:gsub("\r$", ""))
end

---------------------------------------------------------------------------------------------------
-- The command channel

local function add_request(tree, tvb, from, length, line, pinfo)
    local item = tree:add(cf.request, tvb(from, length), line)
    local command, arguments = line:match("^(%S*)%s?(.*)$")
    item:add(cf.command, tvb(from, math.min(#command, length)), command)
    if arguments ~= "" then
        item:add(cf.arguments, arguments)
    end
    if command:lower() == "starttransfer" then
        local port = tonumber(arguments)
        if port and port >= 1 and port <= 65535 then
            item:add(cf.data_port, port)
            if not pinfo.visited then
                learn_data_port(port)
                local stream = tcp_stream()
                if stream and last_channels[stream.value] then
                    channel_types[port] = last_channels[stream.value]
                end
            end
        end
    end
    return command
end

local function add_reply(tree, tvb, from, length, lines, pinfo)
    local first = lines[1]
    local item = tree:add(cf.reply, tvb(from, length), first)
    local status, text = first:match("^(%S*)%s?(.*)$")
    item:add(cf.status, status)
    if text ~= "" then
        item:add(cf.text, text)
    end
    if status == "+STX" then
        item:add(cf.block, text)
        local types = {}
        for i = 2, #lines - 1 do
            item:add(cf.item, lines[i])
            local fields = {}
            for field in (lines[i] .. "\t"):gmatch("([^\t]*)\t") do
                fields[#fields + 1] = field
            end
            if fields[1] == "CH" then
                types[#types + 1] = (fields[7] or ""):lower()
            end
        end
        if text == "Channels" and not pinfo.visited then
            local stream = tcp_stream()
            if stream then
                last_channels[stream.value] = types
            end
        end
    end
    return status
end

function cmd.dissector(tvb, pinfo, tree)
    local bytes = tvb:raw()
    local to_server = pinfo.dst_port == cmd.prefs.port
    pinfo.cols.protocol = "daqemu"
    local subtree = tree:add(cmd, tvb())
    local offset = 0
    local summary = {}
    while offset < #bytes do
        local eol = bytes:find("\n", offset + 1, true)
        if not eol then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            break
        end
        local line = trim_cr(bytes:sub(offset + 1, eol - 1))
        if to_server then
            summary[#summary + 1] = add_request(subtree, tvb, offset, eol - offset, line, pinfo)
            offset = eol
        elseif line:sub(1, 4) == "+STX" then
            -- A block is one reply: wait for its "+ETX" line.
            local stop = bytes:find("\n%+ETX\r?\n", eol)
            if not stop then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                break
            end
            local stop_end = bytes:find("\n", stop + 1, true)
            local lines = {}
            for l in bytes:sub(offset + 1, stop_end):gmatch("([^\n]*)\n") do
                lines[#lines + 1] = trim_cr(l)
            end
            add_reply(subtree, tvb, offset, stop_end - offset, lines, pinfo)
            summary[#summary + 1] = line
            offset = stop_end
        else
            add_reply(subtree, tvb, offset, eol - offset, { line }, pinfo)
            summary[#summary + 1] = line
            offset = eol
        end
    end
    if #summary > 0 then
        pinfo.cols.info = (to_server and "Request: " or "Reply: ") .. table.concat(summary, ", ")
    end
    -- With desegmentation asked for, the TCP dissector wants the whole buffer claimed.
    return #bytes
end

---------------------------------------------------------------------------------------------------
-- The data channel

local function state_of(stream)
    local state = streams[stream]
    if not state then
        state = {}
        streams[stream] = state
    end
    return state
end

-- The first samples of a block as its channel's data type says (raw bytes when unknown).
local function add_samples(block, tvb, from, count, data_type)
    for j = 0, math.min(count, SHOWN_SAMPLES) - 1 do
        local range = tvb(from + 4 * j, 4)
        if data_type == "32fs" then
            block:add_le(df.sample_float, range)
        elseif data_type == "32is" then
            block:add_le(df.sample_int, range)
        else
            block:add(df.sample_raw, range)
        end
    end
end

-- Dissects the packet at Offset, whose PacketSize says Length bytes in all; returns its summary.
local function dissect_packet(tvb, pinfo, tree, offset, length, state)
    local packet = tree:add(df.packet, tvb(offset, length))
    packet:add(df.start_marker, tvb(offset, MARKER_LENGTH))
    local size = tvb(offset + 8, 4):le_uint()
    packet:add_le(df.packet_size, tvb(offset + 8, 4))
    packet:add_le(df.packet_type, tvb(offset + 12, 4))
    local samples = tvb(offset + 16, 4):le_uint()
    packet:add_le(df.samples_in_packet, tvb(offset + 16, 4))
    local so_far = tvb(offset + 20, 8):le_int64()
    local so_far_item = packet:add_le(df.samples_so_far, tvb(offset + 20, 8))
    packet:add_le(df.relative_time, tvb(offset + 28, 8))

    local types = channel_types[pinfo.dst_port] or {}
    local block_length = 4 + 4 * samples
    local blocks_length = length - HEADER_LENGTH - MARKER_LENGTH
    local channels = math.floor(blocks_length / block_length)
    if blocks_length % block_length ~= 0 then
        packet:add_proto_expert_info(ex.bad_size, string.format(
            "PacketSize %d does not match blocks of %d samples", size, samples))
        channels = 0
    end
    local at = offset + HEADER_LENGTH
    for channel = 0, channels - 1 do
        local block = packet:add(df.block, tvb(at, block_length))
        block:add(df.channel, channel):set_generated()
        local count = tvb(at, 4):le_int()
        block:add_le(df.block_count, tvb(at, 4))
        if count ~= samples then
            block:add_proto_expert_info(ex.bad_size, string.format(
                "block count %d, SamplesInPacket %d", count, samples))
        end
        block:set_text(string.format("Block %d: %d samples", channel, count))
        add_samples(block, tvb, at + 4, samples, types[channel + 1])
        at = at + block_length
    end
    local stop = packet:add(df.stop_marker, tvb(offset + length - MARKER_LENGTH, MARKER_LENGTH))
    if tvb(offset + length - MARKER_LENGTH, MARKER_LENGTH):bytes():tohex() ~= STOP_MARKER then
        stop:add_proto_expert_info(ex.bad_stop)
    end

    -- Against the previous packet of this connection, as the first pass saw it.
    local key = pinfo.number .. ":" .. offset
    if not pinfo.visited then
        local n = so_far:tonumber()
        if state.next_sample and n ~= -1 then
            if n > state.next_sample then
                verdicts[key] = { "gap", n - state.next_sample }
            elseif n < state.next_sample then
                verdicts[key] = { "repeat", state.next_sample - n }
            end
        end
        if n ~= -1 then
            state.next_sample = n + samples
        end
    end
    local verdict = verdicts[key]
    if verdict and verdict[1] == "gap" then
        so_far_item:add_proto_expert_info(ex.gap, string.format("%d samples missing", verdict[2]))
    elseif verdict then
        so_far_item:add_proto_expert_info(ex.repeat_, string.format("%d samples repeated", verdict[2]))
    end
    packet:set_text(string.format("Packet: %d samples from %s, %d channels", samples,
        tostring(so_far), channels))
    return string.format("%d samples from %s", samples, tostring(so_far))
end

function data.dissector(tvb, pinfo, tree)
    local stream = tcp_stream()
    local state = state_of(stream and stream.value or -1)
    pinfo.cols.protocol = "daqemu data"
    local subtree = tree:add(data, tvb())
    local hex = tvb:bytes():tohex()
    local length = tvb:len()
    local offset = 0
    local summary = {}
    while offset < length do
        -- Bytes up to the next start marker are stray.
        local found = nil
        local search = offset * 2 + 1
        while true do
            local at = hex:find(START_MARKER, search, true)
            if not at then break end
            if at % 2 == 1 then found = (at - 1) / 2 break end
            search = at + 1
        end
        local stray_end = found or length
        if stray_end > offset then
            -- A marker may begin in the tail; keep up to 7 bytes for the next segment.
            if not found and length - offset < MARKER_LENGTH then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                break
            end
            local keep = found and 0 or (MARKER_LENGTH - 1)
            local stray = subtree:add(df.stray, tvb(offset, stray_end - offset - keep))
            stray:add_proto_expert_info(ex.stray, string.format("%d bytes between packets",
                stray_end - offset - keep))
            summary[#summary + 1] = "stray bytes"
            offset = stray_end - keep
            if not found then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                break
            end
        end
        if length - offset < 16 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            if not pinfo.visited then state.pending = { frame = pinfo.number, have = length - offset } end
            break
        end
        local whole = tvb(offset + 8, 4):le_uint() + 2 * MARKER_LENGTH
        if whole < HEADER_LENGTH + MARKER_LENGTH then
            -- Too small to be a packet: the marker and its size are stray.
            local stray = subtree:add(df.stray, tvb(offset, 12))
            stray:add_proto_expert_info(ex.bad_size, "PacketSize smaller than a header")
            offset = offset + 12
        elseif length - offset < whole then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = whole - (length - offset)
            if not pinfo.visited then state.pending = { frame = pinfo.number, have = length - offset } end
            break
        else
            if not pinfo.visited then state.pending = nil end
            summary[#summary + 1] = dissect_packet(tvb, pinfo, subtree, offset, whole, state)
            offset = offset + whole
        end
    end
    if #summary > 0 then
        pinfo.cols.info = "Data: " .. table.concat(summary, "; ")
    end
    return length
end

-- The end of a data connection with part of a packet in hand: that packet was cut off. The TCP
-- dissector hands no payload-less segment to the data dissector, so this runs after every frame.
local cut_checker = Proto("daqemu_cut", "daqemu cut-off packets")
function cut_checker.dissector(tvb, pinfo, tree)
    local stream = tcp_stream()
    if not stream then return end
    local fin, reset = tcp_fin(), tcp_reset()
    if not ((fin and fin.value) or (reset and reset.value)) then return end
    if not pinfo.visited then
        local state = streams[stream.value]
        if state and state.pending then
            cuts[pinfo.number] = state.pending.have
            state.pending = nil
        end
    end
    local have = cuts[pinfo.number]
    if have then
        local item = tree:add(data, tvb(0, 0))
        item:add(df.cut, have):set_generated()
        item:add_proto_expert_info(ex.cut, string.format(
            "the connection ended after %d bytes of a packet", have))
    end
end
register_postdissector(cut_checker)

-- A new capture (or a new pass over it) learns everything again.
function cmd.init()
    for port in pairs(learned_ports) do tcp_table:remove(port, data) end
    learned_ports, channel_types, last_channels, streams, verdicts, cuts = {}, {}, {}, {}, {}, {}
end

-- The command port and the fixed data ports follow the preferences.
local registered_cmd_port = nil
function cmd.prefs_changed()
    if registered_cmd_port then tcp_table:remove(registered_cmd_port, cmd) end
    registered_cmd_port = cmd.prefs.port
    tcp_table:add(registered_cmd_port, cmd)
end
function data.prefs_changed()
    if data.prefs.ports ~= "" then tcp_table:add(data.prefs.ports, data) end
end
tcp_table:add(cmd.prefs.port, cmd)
registered_cmd_port = cmd.prefs.port
