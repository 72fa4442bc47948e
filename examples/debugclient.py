#!/usr/bin/env python3
"""A small debugger client: identifies itself, attaches to module "ai" version 1, reads a
variable, holds the AI thread at a breakpoint, writes a variable while it is held and continues.

    debugclient.py --port PORT [--trace]    talk to a debugging host that already listens
    debugclient.py --host PATH [--trace]    start the example debugging host on a free port

With --trace every packet is printed in hexadecimal: > sent, < received."""

import argparse
import socket
import struct
import subprocess
import sys
import time

TIMEOUT = 10.0  # seconds for any one wait

# Value tags (the first byte of every tagged value).
TAG_BOOL, TAG_INT32, TAG_UINT8, TAG_UINT32, TAG_FLOAT32, TAG_STRING, TAG_RAW = 0, 3, 5, 7, 9, 11, 0x85

NAMES = {
    0x1000000: "breakpointStateMessage", 0x1000003: "connectModuleMessage", 0x1000004: "connectModuleReply",
    0x1000005: "disconnectModuleMessage", 0x1000006: "disconnectModuleReply",
    0x1000007: "registerObjectGroupMessage", 0x1000008: "registerObjectTypeMessage",
    0x100000A: "registerObjectInstanceMessage", 0x100000E: "clientInfo", 0x100000F: "clientInfoReply",
    0x1000010: "getVariableMessage", 0x1000011: "getVariableReply", 0x1000012: "setVariableMessage",
    0x1000013: "setVariableReply", 0x100001A: "setBreakpointMessage", 0x100001B: "setBreakpointReply",
    0x100001F: "continueMessage",
}


class Message:
    """Builds one message: the type identifier, then tagged fields."""

    def __init__(self, type_id):
        self.data = bytearray()
        self.u32(type_id)

    def u32(self, value):
        self.data += struct.pack(">BI", TAG_UINT32, value)
        return self

    def boolean(self, value):
        self.data += struct.pack(">BB", TAG_BOOL, 1 if value else 0)
        return self

    def string(self, text):
        raw = text.encode("latin-1")
        self.data += struct.pack(">BI", TAG_STRING, len(raw)) + raw
        return self

    def raw(self, payload):
        self.data += struct.pack(">BI", TAG_RAW, len(payload)) + payload
        return self


class Reader:
    """Reads the tagged fields of one received message, checking every tag."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, count):
        if self.pos + count > len(self.data):
            raise ValueError("message ends early")
        piece = self.data[self.pos:self.pos + count]
        self.pos += count
        return piece

    def tag(self, expected):
        found = self.take(1)[0]
        if found != expected:
            raise ValueError("tag %d where %d was expected at offset %d" % (found, expected, self.pos - 1))

    def u32(self):
        self.tag(TAG_UINT32)
        return struct.unpack(">I", self.take(4))[0]

    def u8(self):
        self.tag(TAG_UINT8)
        return self.take(1)[0]

    def boolean(self):
        self.tag(TAG_BOOL)
        return self.take(1)[0] != 0

    def string(self):
        self.tag(TAG_STRING)
        count = struct.unpack(">I", self.take(4))[0]
        return self.take(count).decode("latin-1")

    def raw(self):
        self.tag(TAG_RAW)
        count = struct.unpack(">I", self.take(4))[0]
        return self.take(count)

    def result(self):
        code, text = self.u8(), self.string()
        if code != 0:
            raise RuntimeError("refused with code %d: %s" % (code, text))

    def finished(self):
        return self.pos == len(self.data)


def expect(condition):
    """Checks a field of a received message (kept under python -O, unlike assert)."""
    if not condition:
        raise RuntimeError("a received field is not what this conversation expects")


def typed_value(raw):
    """The value inside a raw byte stream that holds one typed value of a scalar variable."""
    formats = {TAG_UINT32: ">I", TAG_INT32: ">i", TAG_FLOAT32: ">f"}
    return struct.unpack(formats[raw[0]], raw[1:])[0]


class Connection:
    def __init__(self, port, trace):
        self.trace = trace
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def show(self, direction, packet):
        if self.trace:
            type_id = struct.unpack(">I", packet[5:9])[0]
            print("%s %s\n  %s" % (direction, NAMES.get(type_id, hex(type_id)), packet.hex(" ").upper()))

    def send(self, message):
        packet = struct.pack(">I", len(message.data)) + bytes(message.data)
        self.show(">", packet)
        self.sock.sendall(packet)

    def receive_exactly(self, count):
        data = bytearray()
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            if not piece:
                raise RuntimeError("the server closed the connection")
            data += piece
        return bytes(data)

    def receive(self, expected_id):
        """The next message, which must have the expected type identifier."""
        header = self.receive_exactly(4)
        body = self.receive_exactly(struct.unpack(">I", header)[0])
        self.show("<", header + body)
        reader = Reader(body)
        type_id = reader.u32()
        if type_id != expected_id:
            raise RuntimeError("%s where %s was expected" % (NAMES.get(type_id, hex(type_id)), NAMES[expected_id]))
        return reader

    def close(self):
        self.sock.close()


def converse(port, trace):
    c = Connection(port, trace)

    # Handshake: computer name, user name, protocol version 2.
    c.send(Message(0x100000E).string("buildhost").string("tester").u32(2))
    c.receive(0x100000F).result()

    # Attach: module name, version, no forced take-over.
    c.send(Message(0x1000003).string("ai").u32(1).boolean(False))
    reply = c.receive(0x1000004)
    expect((reply.string(), reply.u32()) == ("ai", 1))
    reply.result()
    module = reply.u32()
    breakpoint_types = {}
    for _ in range(reply.u32()):
        name = reply.string()
        breakpoint_types[name] = reply.u32()

    # The registrations that follow: the group, the type, the instance.
    group = c.receive(0x1000007)
    expect(group.u32() == module)
    group_name, group_id, parent = group.string(), group.u32(), group.u32()
    expect((group_name, parent) == ("agents", 0xFFFFFFFF))
    kind = c.receive(0x1000008)
    expect((kind.u32(), kind.u32()) == (module, group_id))
    type_name, type_id = kind.string(), kind.u32()
    unique_id = [kind.u32() for _ in range(4)]
    breakpoints = {}
    for _ in range(kind.u32()):
        breakpoint_type, name, breakpoint_id = kind.u32(), kind.string(), kind.u32()
        breakpoints[name] = breakpoint_id
        expect(breakpoint_type == breakpoint_types["Move"])
    variables, described = {}, []
    for _ in range(kind.u32()):
        stream_type, name, variable_id, read_only = kind.u8(), kind.string(), kind.u32(), kind.boolean()
        variables[name] = variable_id
        access = ", read only" if read_only else ""
        described.append("%s (id %d, tag %d%s)" % (name, variable_id, stream_type, access))
    instance_message = c.receive(0x100000A)
    expect((instance_message.u32(), instance_message.u32()) == (module, type_id))
    instance_name, instance = instance_message.string(), instance_message.u32()
    print("attached: type %s %s, instance %s, variables %s"
          % (type_name, unique_id, instance_name, ", ".join(described)))

    def get_variable(name):
        c.send(Message(0x1000010).u32(module).u32(instance).u32(variables[name]))
        answer = c.receive(0x1000011)
        expect((answer.u32(), answer.u32(), answer.u32()) == (module, instance, variables[name]))
        answer.result()
        return typed_value(answer.raw())

    hits = get_variable("hits")
    print("hits while the AI runs:", hits)

    # Hold: activate the breakpoint and wait for the AI thread to stop there.
    def set_breakpoint(active):
        c.send(Message(0x100001A).u32(module).u32(breakpoints["arrive"]).boolean(active))
        answer = c.receive(0x100001B)
        expect((answer.u32(), answer.u32(), answer.boolean()) == (module, breakpoints["arrive"], active))
        answer.result()

    set_breakpoint(True)
    state = c.receive(0x1000000)
    expect((state.u32(), state.u32()) == (module, instance))
    game_time, system_time, hit = state.u32(), state.u32(), state.u32()
    expect(hit == breakpoints["arrive"])
    snapshots = {}
    for _ in range(state.u32()):
        variable_id = state.u32()
        snapshots[variable_id] = typed_value(state.raw())
    expect(state.finished())
    held_hits = snapshots[variables["hits"]]
    print("held at arrive (game time %d ms, system time %d ms): hits %d in the snapshot"
          % (game_time, system_time, held_hits))

    # While the thread is held its variables stand still: a read gives the snapshot's value.
    if get_variable("hits") != held_hits or held_hits < hits:
        raise RuntimeError("hits moved while the AI thread was held")

    # A write while held: speed becomes 3.
    speed = struct.pack(">Bf", TAG_FLOAT32, 3.0)
    c.send(Message(0x1000012).u32(module).u32(instance).u32(variables["speed"]).raw(speed))
    answer = c.receive(0x1000013)
    expect((answer.u32(), answer.u32(), answer.u32()) == (module, instance, variables["speed"]))
    answer.result()

    # Continue: deactivate first, or the next frame holds again. continueMessage has no reply.
    set_breakpoint(False)
    c.send(Message(0x100001F))
    after = get_variable("hits")
    print("hits after continue:", after)

    c.send(Message(0x1000005).u32(module))
    answer = c.receive(0x1000006)
    expect(answer.u32() == module)
    answer.result()
    c.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--port", type=int, help="the port of a debugging host on 127.0.0.1")
    where.add_argument("--host", help="the example debugging host to start")
    parser.add_argument("--trace", action="store_true", help="print every packet in hexadecimal")
    args = parser.parse_args()

    if args.port:
        converse(args.port, args.trace)
        print("debugger client ok")
        return 0

    port = free_port()
    host = subprocess.Popen([args.host, str(port)], stdout=subprocess.PIPE, text=True)
    try:
        converse(port, args.trace)
        output, _ = host.communicate(timeout=30)
    except BaseException:
        host.kill()
        host.communicate()
        raise
    sys.stdout.write(output)
    if host.returncode != 0 or "speed 3" not in output or "debugging host ok" not in output:
        print("the debugging host failed: %d" % host.returncode)
        return 1
    print("debugger client ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
