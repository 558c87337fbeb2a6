#!/usr/bin/env python3
"""Development heartbeat server: records what a player sends and answers as told.

    hbserver.py [--host 127.0.0.1] [--port 0] [--port-file FILE]
                [--record-dir DIR] [--control FILE] [--reply INSTRUCTION]...
                [--namespace URI] [--print]

The server listens on HOST:PORT (port 0 picks a free one), writes the port to
--port-file once it listens and prints "[hbserver] listening on HOST:PORT".
One thread serves each connection; every reply closes its connection (except
"silent"). SIGTERM or SIGINT stops it.

Recording (--record-dir DIR): the raw bytes of request N go to DIR/NNNN.http
and one JSON object per request is appended to DIR/requests.jsonl before the
reply is sent: seq, raw_file, method, path, headers, soapaction, operation,
child, fields, namespaces_ok, xml_error, reply, reply_error. --print writes
one readable line per request to standard output.

File transfers (FileTransferService, ScheduleFileService): the server keeps
the URL-decoded TFileData of every piece (PackageOrder 1, 2, ...) per device
and file name; the closing call (PackageOrder 0) joins them in PackageOrder,
writes the file as DIR/files/NAME (a name that is not a plain file name is
refused) and prints "[hbserver] file NAME: N pieces, B bytes". The closing
call's record gains "file": {name, pieces, bytes, path} (path relative to DIR;
null when the name was refused). A closing call again with no piece since the
last one (the player's retry after a reply that did not reach it) leaves the
file as it was: "[hbserver] file NAME: closing call repeated, kept as it was",
and its record's "file" gains "repeated": true.

Replies: successive requests take successive reply instructions, from the control
file when it exists (read at every request; whitespace-separated instructions, "#"
starts a comment; any change of its content restarts the sequence) or else
from the --reply options (default "ok"). The last instruction repeats. An instruction is
MODE or MODE:key=value,key=value; values are %-decoded (status=two%20words).

  ok              200, ASP.NET-style SOAP 1.1 reply. Options: status=TEXT,
                  nostatus=1, continue=N, nocontinue=1, params=a|b|c (params=
                  for an empty list), order=reverse, extra=1 (unknown elements
                  inside the response at every level, and a second Body entry
                  after it), split=1 (an unknown element after the first
                  Parameter string), header=1 (a harmless SOAP Header),
                  bodyfirst=1 (an unknown Body entry before the response)
  prefixes        as ok, prefix "env" for the envelope and "q1" for the service
  soap12          as ok in a SOAP 1.2 envelope, application/soap+xml
  mustunderstand  as ok plus a Header entry with mustUnderstand="1"
  fault           500, SOAP 1.1 Fault. Options: text=, code= (faultcode), detail=
  fault12         500, SOAP 1.2 Fault. Options: text=, code= (Code/Value), detail=
  continue100     "100 Continue", then as ok
  chunked         as ok, chunked transfer coding in uneven chunks
  redirect        302 to another path on this server. Option: location=URL
  notfound        404 with an HTML body
  status          as ok with HTTP status code=N
  garbage         200 text/xml whose body is not XML. Option: text=
  noresult        200, the response element without its Result child
  wrongop         200, SomethingElseResponse instead. Option: op=NAME
  wrongns         200, the right response element in another namespace
                  (the service URI without its final "/"). Option: ns=URI
  silent          read the request, answer nothing, keep the connection open
  close-mid       as ok, but close after half of the body
  reset           read only the head, then reset the connection
  halfclose       read only the head, end its own side (FIN), then close with
                  the rest unread: a client still writing gets EPIPE
"""

import argparse
import http
import http.server
import json
import os
import re
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import xml.etree.ElementTree as ET
from urllib.parse import unquote, unquote_to_bytes
from xml.sax.saxutils import escape

SOAP11_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12_ENV = "http://www.w3.org/2003/05/soap-envelope"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
FOREIGN_NS = "urn:hbserver:extra"
SERVICE_PATH = "/qvserver/doruzavaravi.asmx"
DEFAULT_FAULT_TEXT = "Server was unable to process request."

_OK_OPTIONS = frozenset(
    {"status", "nostatus", "continue", "nocontinue", "params", "order", "extra", "split", "header",
     "bodyfirst"})
_FAULT_OPTIONS = frozenset({"text", "code", "detail"})
MODES = {
    "ok": _OK_OPTIONS,
    "prefixes": _OK_OPTIONS,
    "soap12": _OK_OPTIONS,
    "mustunderstand": _OK_OPTIONS,
    "continue100": _OK_OPTIONS,
    "chunked": _OK_OPTIONS,
    "status": _OK_OPTIONS | {"code"},
    "close-mid": _OK_OPTIONS,
    "wrongop": _OK_OPTIONS | {"op"},
    "wrongns": _OK_OPTIONS | {"ns"},
    "fault": _FAULT_OPTIONS,
    "fault12": _FAULT_OPTIONS,
    "redirect": frozenset({"location"}),
    "notfound": frozenset(),
    "garbage": frozenset({"text"}),
    "noresult": frozenset(),
    "silent": frozenset(),
    "reset": frozenset(),
    "halfclose": frozenset(),
}
_FLAGS = ("nostatus", "nocontinue", "extra", "split", "header", "bodyfirst")


class InstructionError(ValueError):
    pass


class Instruction:
    """One parsed reply instruction; option values are kept raw (still %-encoded)."""

    def __init__(self, text):
        self.text = text
        mode, _, rest = text.partition(":")
        if mode not in MODES:
            raise InstructionError(f"unknown mode {mode!r}")
        self.mode = mode
        self.options = {}
        if rest:
            for item in rest.split(","):
                key, eq, value = item.partition("=")
                if not eq:
                    raise InstructionError(f"option {item!r} has no '='")
                if key not in MODES[mode]:
                    raise InstructionError(f"mode {mode} has no option {key!r}")
                self.options[key] = value
        for flag in _FLAGS:
            if self.options.get(flag, "0") not in ("0", "1"):
                raise InstructionError(f"{flag} takes 0 or 1")
        if self.options.get("order", "normal") not in ("normal", "reverse"):
            raise InstructionError("order takes normal or reverse")
        if mode == "status":
            code = self.options.get("code", "200")
            if not re.fullmatch(r"[1-9][0-9]{2}", code):
                raise InstructionError(f"code {code!r} is not an HTTP status")

    def flag(self, name):
        return self.options.get(name) == "1"

    def text_of(self, name, default=None):
        value = self.options.get(name)
        return default if value is None else unquote(value)


def split_instructions(text):
    """The instructions of a control file: whitespace-separated, '#' comments."""
    instructions = []
    for line in text.splitlines():
        instructions.extend(line.split("#", 1)[0].split())
    return instructions


# --- Reply bodies -------------------------------------------------------------

def _attr(value):
    return escape(value, {'"': "&quot;"})


def _element(q, name, inner):
    return f"<{q}{name} />" if inner == "" else f"<{q}{name}>{inner}</{q}{name}>"


def _result_children(instruction, q):
    """Status, ContinueCMD and Parameter as the options ask, with prefix q."""
    extra = instruction.flag("extra")
    status = None
    if not instruction.flag("nostatus"):
        status = _element(q, "Status", escape(instruction.text_of("status", "OK")))
    cont = None
    if not instruction.flag("nocontinue"):
        cont = f"<{q}ContinueCMD>{escape(instruction.text_of('continue', '0'))}</{q}ContinueCMD>"
    params = None
    if "params" in instruction.options:
        raw = instruction.options["params"]
        strings = [f"<{q}string>{escape(unquote(item))}</{q}string>"
                   for item in (raw.split("|") if raw != "" else [])]
        if instruction.flag("split"):
            # A foreign element ends the list on a reader that follows the schema.
            strings.insert(min(1, len(strings)), f"<{q}Note>between</{q}Note>")
        if extra:
            strings.append(f"<{q}Trailer>after</{q}Trailer>")
        params = _element(q, "Parameter", "".join(strings))
    parts = [status, cont, params]
    if instruction.options.get("order") == "reverse":
        parts.reverse()
    parts = [p for p in parts if p is not None]
    if extra:
        # A decoy Status nested in an unknown element must not be taken for the real one.
        decoy = f"<{q}Extra><{q}Status>ignored</{q}Status><{q}ContinueCMD>99</{q}ContinueCMD></{q}Extra>"
        parts = [decoy] + parts[:1] + [f"<{q}Unknown>skip</{q}Unknown>"] + parts[1:] + [f"<{q}Tail />"]
    return "".join(parts)


def _response(op, instruction, ns, q="", with_result=True):
    decl = f' xmlns="{_attr(ns)}"' if q == "" else f' xmlns:{q[:-1]}="{_attr(ns)}"'
    inner = ""
    if instruction.flag("extra"):
        inner += f"<{q}Notice>ignored</{q}Notice>"
    if with_result:
        inner += f"<{q}{op}Result>{_result_children(instruction, q)}</{q}{op}Result>"
        if instruction.flag("extra"):
            inner += f"<{q}Remark>after</{q}Remark>"
    body = f"<{q}{op}Response{decl}>{inner}</{q}{op}Response>"
    advert = f'<Advert xmlns="{FOREIGN_NS}"><Status>ignored</Status></Advert>'
    if instruction.flag("extra"):
        body += advert  # a second Body entry, after the response
    if instruction.flag("bodyfirst"):
        body = advert + body  # a Body entry ahead of the response itself
    return body


def _envelope(body, env_ns=SOAP11_ENV, p="soap", header=""):
    if header:
        header = f"<{p}:Header>{header}</{p}:Header>"
    return ('<?xml version="1.0" encoding="utf-8"?>'
            f'<{p}:Envelope xmlns:{p}="{env_ns}" xmlns:xsi="{XSI}" xmlns:xsd="{XSD}">'
            f"{header}<{p}:Body>{body}</{p}:Body></{p}:Envelope>")


def _harmless_header(instruction):
    return f'<Trace xmlns="{FOREIGN_NS}">hbserver</Trace>' if instruction.flag("header") else ""


def reply_document(instruction, op, ns):
    """(content type, XML text) of the SOAP reply for the modes that send one."""
    mode = instruction.mode
    text_xml = "text/xml; charset=utf-8"
    soap12_type = "application/soap+xml; charset=utf-8"
    if mode == "prefixes":
        return text_xml, _envelope(_response(op, instruction, ns, q="q1:"), p="env",
                                   header=_harmless_header(instruction))
    if mode == "soap12":
        return soap12_type, _envelope(_response(op, instruction, ns), env_ns=SOAP12_ENV,
                                      header=_harmless_header(instruction))
    if mode == "mustunderstand":
        header = (f'<Session xmlns="{FOREIGN_NS}" soap:mustUnderstand="1">42</Session>'
                  + _harmless_header(instruction))
        return text_xml, _envelope(_response(op, instruction, ns), header=header)
    if mode == "wrongop":
        return text_xml, _envelope(_response(instruction.text_of("op", "SomethingElse"), instruction, ns),
                                   header=_harmless_header(instruction))
    if mode == "wrongns":
        other = ns[:-1] if ns.endswith("/") else ns + "/"
        return text_xml, _envelope(_response(op, instruction, instruction.text_of("ns", other)),
                                   header=_harmless_header(instruction))
    if mode == "noresult":
        return text_xml, _envelope(f'<{op}Response xmlns="{_attr(ns)}" />')
    if mode == "fault":
        detail = _element("", "detail", escape(instruction.text_of("detail", "")))
        fault = ("<soap:Fault>"
                 f"<faultcode>{escape(instruction.text_of('code', 'soap:Server'))}</faultcode>"
                 f"<faultstring>{escape(instruction.text_of('text', DEFAULT_FAULT_TEXT))}</faultstring>"
                 f"{detail}</soap:Fault>")
        return text_xml, _envelope(fault)
    if mode == "fault12":
        detail = _element("soap:", "Detail", escape(instruction.text_of("detail", "")))
        fault = ("<soap:Fault>"
                 f"<soap:Code><soap:Value>{escape(instruction.text_of('code', 'soap:Receiver'))}</soap:Value></soap:Code>"
                 f'<soap:Reason><soap:Text xml:lang="en">{escape(instruction.text_of("text", DEFAULT_FAULT_TEXT))}'
                 f"</soap:Text></soap:Reason>{detail}</soap:Fault>")
        return soap12_type, _envelope(fault, env_ns=SOAP12_ENV)
    # ok and the modes that only change the transport of ok's document
    return text_xml, _envelope(_response(op, instruction, ns), header=_harmless_header(instruction))


def http_head(code, content_type, length=None, extra=()):
    try:
        reason = http.HTTPStatus(code).phrase
    except ValueError:
        reason = "Unknown"
    lines = [f"HTTP/1.1 {code} {reason}"]
    if content_type:
        lines.append(f"Content-Type: {content_type}")
    lines.extend(extra)
    if length is not None:
        lines.append(f"Content-Length: {length}")
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def http_message(code, content_type, body, extra=()):
    return http_head(code, content_type, len(body), extra) + body


def chunk_sizes(total):
    """Uneven chunk sizes that add up to total."""
    sizes, pattern, i = [], (1, 7, 64, 3, 250, 17), 0
    while total > 0:
        size = min(pattern[i % len(pattern)], total)
        sizes.append(size)
        total -= size
        i += 1
    return sizes


# --- Reading requests ---------------------------------------------------------

class RecordingReader:
    """The connection's read side, keeping a copy of every byte consumed."""

    def __init__(self, raw):
        self._raw = raw
        self.data = bytearray()

    def readline(self, limit=-1):
        line = self._raw.readline(limit)
        self.data += line
        return line

    def read(self, size=-1):
        chunk = self._raw.read(size)
        self.data += chunk
        return chunk

    def close(self):
        self._raw.close()

    @property
    def closed(self):
        return self._raw.closed


class BodyError(Exception):
    pass


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def namespace_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def analyze_body(body, ns):
    """What the envelope says: operation, child, fields, namespaces, errors."""
    found = {"operation": None, "child": None, "fields": [], "namespaces_ok": False, "xml_error": None}
    if not body.strip():
        found["xml_error"] = "empty body"
        return found
    try:
        root = ET.fromstring(body)
    except Exception as err:  # expat reports every kind of malformation as some exception
        found["xml_error"] = f"not well-formed: {err}"
        return found
    errors = []
    if root.tag != f"{{{SOAP11_ENV}}}Envelope":
        errors.append(f"root element is {root.tag}, not a SOAP 1.1 Envelope")
    bodies = [e for e in root if local_name(e.tag) == "Body"]
    if not bodies:
        errors.append("no Body element")
    else:
        if bodies[0].tag != f"{{{SOAP11_ENV}}}Body":
            errors.append(f"Body is {bodies[0].tag}, not in the SOAP 1.1 namespace")
        items = list(bodies[0])
        if items:
            request = items[0]
            found["operation"] = local_name(request.tag)
            found["namespaces_ok"] = all(namespace_of(e.tag) == ns for e in request.iter())
            children = list(request)
            if len(children) == 1:
                found["child"] = local_name(children[0].tag)
                found["fields"] = [[local_name(f.tag), "".join(f.itertext())] for f in children[0]]
    found["xml_error"] = "; ".join(errors) or None
    return found


_NUMBER = re.compile(r"-?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?|NaN|-?INF")


def print_line(record):
    name = record["operation"] or f"{record['method']} {record['path']}"
    parts = [f"[hbserver] #{record['seq']}", name]
    for key, value in record["fields"]:
        if _NUMBER.fullmatch(value):
            parts.append(f"{key}={value}")
        else:
            shown = value if len(value) <= 60 else value[:60] + f"...({len(value)} chars)"
            parts.append(f"{key}={json.dumps(shown, ensure_ascii=False)}")
    if record["xml_error"]:
        parts.append(f"(xml error: {record['xml_error']})")
    if record["reply"] != "ok":
        parts.append(f"-> {record['reply']}")
    return " ".join(parts)


# --- File transfers -------------------------------------------------------------

TRANSFER_OPERATIONS = frozenset({"FileTransferService", "ScheduleFileService"})


def url_decode(text):
    """The bytes that the player's URL encoder made text from ("+" is a space)."""
    return unquote_to_bytes(text.replace("+", " "))


def safe_file_name(name):
    """name when it is a plain file name that can be written in one folder, else None."""
    if not name or name in (".", "..") or "/" in name or "\\" in name or "\0" in name:
        return None
    return name


class Transfers:
    """Pieces of the file transfers in progress, joined on their closing call."""

    def __init__(self):
        self._lock = threading.Lock()
        self._pending = {}  # (operation, device, name) -> {order: bytes}
        self._closed = set()  # keys closed with no piece since

    def take(self, found, record_dir):
        """The closing call's summary (name, pieces, bytes, path), or None for any other request."""
        if found.get("operation") not in TRANSFER_OPERATIONS:
            return None
        fields = dict(found.get("fields") or [])
        try:
            order = int(fields.get("PackageOrder", ""))
        except ValueError:
            return None
        name = fields.get("TFileName", "")
        key = (found["operation"], fields.get("DeviceName", ""), name)
        plain = safe_file_name(name)
        with self._lock:
            if order > 0:
                # A piece sent again after a failed attempt replaces the first copy.
                self._pending.setdefault(key, {})[order] = url_decode(fields.get("TFileData", ""))
                self._closed.discard(key)
                return None
            if key not in self._pending and key in self._closed:
                path = os.path.join("files", plain) if record_dir and plain is not None else None
                return {"name": name, "pieces": 0, "bytes": 0, "path": path, "repeated": True}
            pieces = self._pending.pop(key, {})
            self._closed.add(key)
        data = b"".join(pieces[n] for n in sorted(pieces))
        summary = {"name": name, "pieces": len(pieces), "bytes": len(data), "path": None}
        if record_dir and plain is not None:
            folder = os.path.join(record_dir, "files")
            os.makedirs(folder, exist_ok=True)
            write_atomically(os.path.join(folder, plain), data)
            summary["path"] = os.path.join("files", plain)
        return summary


def file_line(summary):
    if summary.get("repeated"):
        return f"[hbserver] file {summary['name']}: closing call repeated, kept as it was"
    line = f"[hbserver] file {summary['name']}: {summary['pieces']} pieces, {summary['bytes']} bytes"
    if summary["path"] is None:
        line += " (not stored: not a plain file name)"
    return line


# --- Server -------------------------------------------------------------------

class HeartbeatServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, config):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.config = config
        self.stopping = threading.Event()
        self._sequence_lock = threading.Lock()
        self._record_lock = threading.Lock()
        self._seq = 0
        self._control_content = None
        self._specs = config.replies
        self._next = 0
        self.transfers = Transfers()
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer's own bind looks the host name up, which may stall without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def next_seq(self):
        with self._sequence_lock:
            self._seq += 1
            return self._seq

    def next_reply(self):
        """(seq, instruction text) for a new request, in arrival order."""
        with self._sequence_lock:
            self._seq += 1
            content = None
            if self.config.control:
                try:
                    with open(self.config.control, encoding="utf-8", errors="replace") as f:
                        content = f.read()
                except FileNotFoundError:
                    content = None
            if content != self._control_content:
                self._control_content = content
                from_file = split_instructions(content) if content is not None else []
                self._specs = from_file or self.config.replies
                self._next = 0
            instruction = self._specs[min(self._next, len(self._specs) - 1)]
            self._next += 1
            return self._seq, instruction

    def hold_records(self):
        self._record_lock.acquire()

    def store(self, record, raw):
        with self._record_lock:
            directory = self.config.record_dir
            if directory:
                with open(os.path.join(directory, record["raw_file"]), "wb") as f:
                    f.write(raw)
                with open(os.path.join(directory, "requests.jsonl"), "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")
                    f.flush()
            if self.config.print:
                sys.stdout.write(print_line(record) + "\n")
            if record.get("file"):
                sys.stdout.write(file_line(record["file"]) + "\n")
            sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # so that "Expect: 100-continue" gets its interim reply
    server_version = "hbserver"

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)
        self.recorded = False
        self.seq = None
        self.spec_text = None

    def log_message(self, format, *args):
        pass

    def handle(self):
        self.close_connection = True
        try:
            self.serve_one()
        except (ConnectionError, TimeoutError):
            pass  # the client went away; what it sent is recorded already

    def send_raw(self, data):
        try:
            self.connection.sendall(data)
        except (ConnectionError, TimeoutError):
            pass

    # The request parser calls this when the request is not HTTP at all.
    def send_error(self, code, message=None, explain=None):
        if not self.recorded:
            self.write_record(self.next_seq_for_error(), "bad-request",
                              {"xml_error": f"bad HTTP request: {int(code)} {message}"})
        body = f"{int(code)} {message}\n".encode("utf-8", "replace")
        self.send_raw(http_message(int(code), "text/plain; charset=utf-8", body))

    def next_seq_for_error(self):
        return self.seq if self.seq is not None else self.server.next_seq()

    def request_path(self):
        words = self.raw_requestline.decode("latin-1").split()
        return words[1] if len(words) >= 2 else None

    def write_record(self, seq, reply, found, reply_error=None, body=b""):
        self.recorded = True
        parsed = getattr(self, "headers", None)
        headers = list(parsed.items()) if parsed is not None else []
        soapaction = next((v for k, v in headers if k.lower() == "soapaction"), None)
        record = {
            "seq": seq,
            "raw_file": f"{seq:04d}.http",
            "method": getattr(self, "command", None),
            "path": self.request_path() if getattr(self, "raw_requestline", b"") else None,
            "headers": [[k, v] for k, v in headers],
            "soapaction": soapaction,
            "operation": found.get("operation"),
            "child": found.get("child"),
            "fields": found.get("fields", []),
            "namespaces_ok": found.get("namespaces_ok", False),
            "xml_error": found.get("xml_error"),
            "reply": reply,
            "reply_error": reply_error,
        }
        summary = self.server.transfers.take(found, self.server.config.record_dir)
        if summary is not None:
            record["file"] = summary
        self.server.store(record, bytes(self.rfile.data))
        return record

    def read_body(self):
        """The request body; raises BodyError with what could be read."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self.read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.strip().isdigit():
            raise BodyError(b"", f"bad Content-Length {length!r}")
        wanted = int(length)
        body = self.rfile.read(wanted)
        if len(body) < wanted:
            raise BodyError(body, f"body truncated: {len(body)} of {wanted} bytes")
        return body

    def read_chunked(self):
        body = bytearray()
        while True:
            line = self.rfile.readline(65537)
            try:
                size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BodyError(bytes(body), f"bad chunk size line {line[:40]!r}")
            if size == 0:
                while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                    pass  # trailers
                return bytes(body)
            data = self.rfile.read(size)
            body += data
            if len(data) < size or self.rfile.readline(65537) not in (b"\r\n", b"\n"):
                raise BodyError(bytes(body), "chunked body truncated")

    def operation_for_reply(self, found):
        if found.get("operation"):
            return found["operation"]
        action = (self.headers.get("SOAPAction") or "").strip().strip('"')
        ns = self.server.config.namespace
        name = action[len(ns):] if action.startswith(ns) else action.rsplit("/", 1)[-1]
        return name or "Unknown"

    def serve_one(self):
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline:
            return  # connected and left without a word
        if len(self.raw_requestline) > 65536:
            self.send_error(414, "Request-URI Too Long")
            return
        if not self.parse_request():
            return
        self.seq, self.spec_text = self.server.next_reply()
        try:
            instruction, reply_error = Instruction(self.spec_text), None
        except InstructionError as err:
            instruction, reply_error = None, f"bad reply instruction {self.spec_text!r}: {err}"
            print(f"[hbserver] {reply_error}", file=sys.stderr, flush=True)

        if instruction is not None and instruction.mode in ("reset", "halfclose"):
            self.write_record(self.seq, self.spec_text, {"xml_error": "body not read"})
            if instruction.mode == "reset":
                self.reset()
            else:
                self.half_close()
            return

        try:
            body = self.read_body()
            found = analyze_body(body, self.server.config.namespace)
        except BodyError as err:
            body, problem = err.args
            found = analyze_body(body, self.server.config.namespace)
            found["xml_error"] = problem
        self.write_record(self.seq, self.spec_text, found, reply_error)

        if instruction is None:
            self.send_raw(http_message(500, "text/plain; charset=utf-8",
                                       f"hbserver: {reply_error}\n".encode()))
            return
        self.answer(instruction, self.operation_for_reply(found))

    def reset(self):
        # Linger with zero time makes close() send RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.connection.close()

    def half_close(self):
        # The client, having had the FIN, is past its half of the exchange:
        # the reset that the unread bytes bring is an EPIPE to it, not ECONNRESET.
        self.connection.shutdown(socket.SHUT_WR)
        threading.Event().wait(0.05)
        self.rfile.close()
        self.connection.close()

    def wait_silently(self):
        while not self.server.stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(65536):
                        return
                except OSError:
                    return

    def answer(self, instruction, op):
        mode = instruction.mode
        ns = self.server.config.namespace
        if mode == "silent":
            self.wait_silently()
            return
        if mode == "redirect":
            host = self.headers.get("Host") or f"{self.server.server_name}:{self.server.server_port}"
            location = instruction.text_of("location", f"http://{host}/qvserver/moved/doruzavaravi.asmx")
            body = ('<html><head><title>Object moved</title></head><body>'
                    f'<h2>Object moved to <a href="{_attr(location)}">here</a>.</h2></body></html>\r\n')
            self.send_raw(http_message(302, "text/html; charset=utf-8", body.encode(),
                                       [f"Location: {location}"]))
            return
        if mode == "notfound":
            body = ("<html><head><title>404 Not Found</title></head><body>"
                    "<h1>Not Found</h1><p>The resource cannot be found.</p></body></html>\r\n")
            self.send_raw(http_message(404, "text/html; charset=utf-8", body.encode()))
            return
        if mode == "garbage":
            body = instruction.text_of("text", "This is not XML <<< & >>> ]]>\r\n")
            self.send_raw(http_message(200, "text/xml; charset=utf-8", body.encode()))
            return

        content_type, document = reply_document(instruction, op, ns)
        body = document.encode("utf-8")
        code = 500 if mode in ("fault", "fault12") else 200
        if mode == "status":
            code = int(instruction.options.get("code", "200"))
        if mode == "continue100":
            self.send_raw(b"HTTP/1.1 100 Continue\r\n\r\n")
        if mode == "chunked":
            self.send_raw(http_head(200, content_type, extra=["Transfer-Encoding: chunked"]))
            at = 0
            for size in chunk_sizes(len(body)):
                self.send_raw(b"%x\r\n" % size + body[at:at + size] + b"\r\n")
                at += size
            self.send_raw(b"0\r\n\r\n")
            return
        if mode == "close-mid":
            self.send_raw(http_head(200, content_type, len(body)) + body[:len(body) // 2])
            return
        self.send_raw(http_message(code, content_type, body))


class Config:
    def __init__(self, args):
        self.replies = args.reply or ["ok"]
        self.control = args.control
        self.record_dir = args.record_dir
        self.namespace = args.namespace
        self.print = args.print


def write_atomically(path, content):
    temporary = f"{path}.{os.getpid()}.{threading.get_ident()}.tmp"
    if isinstance(content, str):
        content = content.encode("utf-8")
    with open(temporary, "wb") as f:
        f.write(content)
    os.replace(temporary, path)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Development heartbeat server: records requests, answers as told.",
        epilog="Reply modes: " + ", ".join(MODES) + ". See the module text for their options.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--port-file", help="gets the port once the server listens")
    parser.add_argument("--record-dir", help="where NNNN.http and requests.jsonl go")
    parser.add_argument("--control", help="file of reply instructions, read at every request")
    parser.add_argument("--reply", action="append", metavar="INSTRUCTION",
                        help="reply instruction for the next request (repeatable; default ok)")
    parser.add_argument("--namespace", default="http://tempuri.org/", help="service namespace URI")
    parser.add_argument("--print", action="store_true", help="one line per request on stdout")
    args = parser.parse_args(argv)
    for text in args.reply or []:
        try:
            Instruction(text)
        except InstructionError as err:
            parser.error(f"--reply {text!r}: {err}")
    if args.record_dir:
        os.makedirs(args.record_dir, exist_ok=True)

    try:
        server = HeartbeatServer((args.host, args.port), Config(args))
    except OSError as err:
        print(f"[hbserver] cannot listen on {args.host}:{args.port}: {err}", file=sys.stderr)
        return 1

    def stop(signum, frame):
        # serve_forever() ends once shutdown() is asked for from another
        # thread. Raising here instead would be lost whenever the signal
        # lands inside a callback whose exceptions Python ignores (a weak
        # reference's, during garbage collection), and the server would stay.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        threading.Thread(target=server.shutdown, daemon=True).start()

    try:
        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        port = server.server_address[1]
        if args.port_file:
            write_atomically(args.port_file, f"{port}\n")
        print(f"[hbserver] listening on {args.host}:{port}", flush=True)
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()
        # Connection threads die with the process; none may be halfway through a record.
        server.hold_records()
    return 0


if __name__ == "__main__":
    sys.exit(main())
