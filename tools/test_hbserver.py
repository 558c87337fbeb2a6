#!/usr/bin/env python3
"""Self-test of the development heartbeat server: python3 tools/test_hbserver.py"""

import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ET

HBSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hbserver.py")
NS = "http://tempuri.org/"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
GUARD = 10  # seconds before a hung server counts as broken


def envelope(inner, ns=NS):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<SOAP-ENV:Envelope xmlns:SOAP-ENV="{SOAP11}" xmlns:ns1="{ns}">'
            f"<SOAP-ENV:Body>{inner}</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def storage_body(name="P1"):
    return envelope("<ns1:StorageInfoService><ns1:StorageInfo>"
                    f"<ns1:DeviceName>{name}</ns1:DeviceName><ns1:TotalSpace>900</ns1:TotalSpace>"
                    "<ns1:FreeSpace>750</ns1:FreeSpace></ns1:StorageInfo></ns1:StorageInfoService>")


def post(port, body, op="StorageInfoService", extra_headers=()):
    body = body.encode("utf-8") if isinstance(body, str) else body
    head = [f"POST /qvserver/doruzavaravi.asmx HTTP/1.1", f"Host: 127.0.0.1:{port}",
            "User-Agent: gSOAP/2.7", "Content-Type: text/xml; charset=utf-8",
            f"Content-Length: {len(body)}", "Connection: close", f'SOAPAction: "{NS}{op}"',
            *extra_headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


def exchange(port, data):
    """Sends data and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as s:
        s.sendall(data)
        return read_to_end(s)


def read_to_end(s):
    reply = bytearray()
    while chunk := s.recv(65536):
        reply += chunk
    return bytes(reply)


def split_reply(reply):
    """(status code, {lower header name: value}, body) of a Content-Length reply."""
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def dechunk(data):
    """Body and chunk sizes of a chunked body."""
    body, sizes = bytearray(), []
    while True:
        line, _, data = data.partition(b"\r\n")
        size = int(line, 16)
        if size == 0:
            assert data == b"\r\n", data
            return bytes(body), sizes
        sizes.append(size)
        body += data[:size]
        assert data[size:size + 2] == b"\r\n"
        data = data[size + 2:]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def result_children(document, ns=NS, op="StorageInfoService"):
    """[(name, text or [child names])] of the Result element of a reply document."""
    root = ET.fromstring(document)
    result = root.find(f"{{{root.tag[1:].split('}')[0]}}}Body/{{{ns}}}{op}Response/{{{ns}}}{op}Result")
    assert result is not None, document
    out = []
    for e in result:
        if local(e.tag) == "Parameter":
            out.append(("Parameter", [(local(c.tag), c.text or "") for c in e]))
        else:
            out.append((local(e.tag), e.text or ""))
    return out


class Server:
    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="hbserver-test.")
        self.records_dir = os.path.join(self.dir, "records")
        self.control = os.path.join(self.dir, "control")
        port_file = os.path.join(self.dir, "port")
        self.process = subprocess.Popen(
            [sys.executable, HBSERVER, "--port", "0", "--port-file", port_file,
             "--record-dir", self.records_dir, "--control", self.control, "--print", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stopped = None
        threading.Thread(target=self._pump, daemon=True).start()
        first = self.line()
        prefix = "[hbserver] listening on 127.0.0.1:"
        assert first.startswith(prefix), first
        self.port = int(first[len(prefix):])
        with open(port_file) as f:
            assert f.read() == f"{self.port}\n"

    def _pump(self):
        with self.process.stdout:
            for line in self.process.stdout:
                self.lines.put(line.rstrip("\n"))

    def line(self):
        return self.lines.get(timeout=GUARD)

    def request(self, data):
        reply = exchange(self.port, data)
        self.line()  # the server prints each request once it is recorded
        return reply

    def set_control(self, text):
        with open(self.control + ".new", "w") as f:
            f.write(text)
        os.replace(self.control + ".new", self.control)

    def records(self):
        path = os.path.join(self.records_dir, "requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def raw(self, record):
        with open(os.path.join(self.records_dir, record["raw_file"]), "rb") as f:
            return f.read()

    def stop(self):
        """(exit code, standard error) once the server has stopped."""
        if self.stopped is None:
            self.process.send_signal(signal.SIGTERM)
            code = self.process.wait(timeout=GUARD)
            with self.process.stderr:
                self.stopped = code, self.process.stderr.read()
        return self.stopped


class ServerTest(unittest.TestCase):
    args = ()

    def setUp(self):
        self.server = Server(*self.args)

    def tearDown(self):
        code, errors = self.server.stop()
        self.assertEqual(code, 0)
        self.assertNotIn("Traceback", errors)

    def ok_body(self, instruction="ok"):
        self.server.set_control(instruction)
        status, headers, body = split_reply(self.server.request(post(self.server.port, storage_body())))
        self.assertEqual(status, 200)
        return body


class RecordingTest(ServerTest):
    def test_request_is_recorded_byte_for_byte(self):
        body = envelope("<ns1:StorageInfoService><ns1:StorageInfo><ns1:DeviceName>Caf\u00e9 &amp; &lt;x&gt;"
                        "</ns1:DeviceName><ns1:TotalSpace>900</ns1:TotalSpace><ns1:FreeSpace/>"
                        "</ns1:StorageInfo></ns1:StorageInfoService>")
        request = post(self.server.port, body)
        exchange(self.server.port, request)
        self.assertEqual(self.server.line(),
                         '[hbserver] #1 StorageInfoService DeviceName="Caf\u00e9 & <x>" TotalSpace=900 FreeSpace=""')
        [record] = self.server.records()
        self.assertEqual(self.server.raw(record), request)
        self.assertEqual(record["seq"], 1)
        self.assertEqual(record["raw_file"], "0001.http")
        self.assertEqual(record["method"], "POST")
        self.assertEqual(record["path"], "/qvserver/doruzavaravi.asmx")
        self.assertEqual([name for name, _ in record["headers"]],
                         ["Host", "User-Agent", "Content-Type", "Content-Length", "Connection", "SOAPAction"])
        self.assertEqual(record["headers"][0], ["Host", f"127.0.0.1:{self.server.port}"])
        self.assertEqual(record["soapaction"], '"http://tempuri.org/StorageInfoService"')
        self.assertEqual(record["operation"], "StorageInfoService")
        self.assertEqual(record["child"], "StorageInfo")
        self.assertEqual(record["fields"],
                         [["DeviceName", "Caf\u00e9 & <x>"], ["TotalSpace", "900"], ["FreeSpace", ""]])
        self.assertTrue(record["namespaces_ok"])
        self.assertIsNone(record["xml_error"])
        self.assertEqual(record["reply"], "ok")

    def test_what_the_body_says(self):
        cases = [
            # body, operation, child, fields, namespaces_ok, xml_error starts with
            (storage_body(), "StorageInfoService", "StorageInfo",
             [["DeviceName", "P1"], ["TotalSpace", "900"], ["FreeSpace", "750"]], True, None),
            (envelope("<ns1:MonitorInfoService/>"), "MonitorInfoService", None, [], True, None),
            (envelope("<ns1:A><ns1:B><ns1:C>x<ns1:D>y</ns1:D>z</ns1:C></ns1:B></ns1:A>"),
             "A", "B", [["C", "xyz"]], True, None),
            (envelope("<ns1:A><ns1:B/><ns1:B/></ns1:A>"), "A", None, [], True, None),
            (envelope('<ns1:A><ns1:B><F xmlns="urn:other">1</F></ns1:B></ns1:A>'), "A", "B", [["F", "1"]],
             False, None),
            (envelope("<ns1:A/>", ns="http://tempuri.org"), "A", None, [], False, None),
            (envelope(""), None, None, [], False, None),
            ("<ns1:A xmlns:ns1='http://tempuri.org/'/>", None, None, [], False, "root element is"),
            (f'<e:Envelope xmlns:e="{SOAP12}"><e:Body><A xmlns="{NS}"/></e:Body></e:Envelope>',
             "A", None, [], True, "root element is"),
            ("not <xml", None, None, [], False, "not well-formed"),
            ("", None, None, [], False, "empty body"),
        ]
        for seq, (body, operation, child, fields, namespaces_ok, error) in enumerate(cases, 1):
            with self.subTest(body=body):
                self.server.request(post(self.server.port, body))
                record = self.server.records()[-1]
                self.assertEqual(record["seq"], seq)
                self.assertEqual(record["operation"], operation)
                self.assertEqual(record["child"], child)
                self.assertEqual(record["fields"], fields)
                self.assertEqual(record["namespaces_ok"], namespaces_ok)
                if error is None:
                    self.assertIsNone(record["xml_error"])
                else:
                    self.assertTrue((record["xml_error"] or "").startswith(error), record["xml_error"])

    def test_get_and_chunked_request_bodies(self):
        get = f"GET /qvserver/doruzavaravi.asmx?wsdl HTTP/1.1\r\nHost: h\r\n\r\n".encode()
        self.server.request(get)
        body = storage_body().encode()
        chunked = (b"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + b"%x\r\n%s\r\n" % (10, body[:10]) + b"%x;ext=1\r\n%s\r\n" % (len(body) - 10, body[10:])
                   + b"0\r\n\r\n")
        self.server.request(chunked)
        first, second = self.server.records()
        self.assertEqual((first["method"], first["path"], first["xml_error"]),
                         ("GET", "/qvserver/doruzavaravi.asmx?wsdl", "empty body"))
        self.assertEqual(self.server.raw(first), get)
        self.assertEqual(second["fields"][0], ["DeviceName", "P1"])
        self.assertIsNone(second["soapaction"])
        self.assertEqual(self.server.raw(second), chunked)

    def test_malformed_http_is_recorded_answered_400_and_takes_no_reply(self):
        self.server.set_control("fault ok")
        status, _, _ = split_reply(self.server.request(b"NONSENSE\r\n\r\n"))
        self.assertEqual(status, 400)
        status, _, _ = split_reply(self.server.request(post(self.server.port, storage_body())))
        self.assertEqual(status, 500)
        bad, good = self.server.records()
        self.assertEqual(bad["reply"], "bad-request")
        self.assertTrue(bad["xml_error"].startswith("bad HTTP request: 400"), bad["xml_error"])
        self.assertEqual(self.server.raw(bad), b"NONSENSE\r\n")
        self.assertEqual((good["seq"], good["reply"]), (2, "fault"))

    def test_expect_100_continue_gets_the_interim_reply_before_the_body(self):
        body = storage_body().encode()
        head = post(self.server.port, body, extra_headers=["Expect: 100-continue"])[:-len(body)]
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=GUARD) as s:
            s.sendall(head)
            interim = b""
            while not interim.endswith(b"\r\n\r\n"):
                interim += s.recv(1)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            status, _, _ = split_reply(read_to_end(s))
        self.assertEqual(status, 200)
        self.server.line()
        self.assertEqual(self.server.raw(self.server.records()[0]), head + body)


class SequenceTest(ServerTest):
    args = ("--reply", "fault", "--reply", "garbage", "--reply", "notfound")

    def statuses(self, n):
        return [split_reply(self.server.request(post(self.server.port, storage_body())))[0] for _ in range(n)]

    def test_options_then_control_file_then_options_again(self):
        self.assertEqual(self.statuses(4), [500, 200, 404, 404])
        self.server.set_control("status:code=201\n# a comment: status:code=299\nstatus:code=202")
        self.assertEqual(self.statuses(3), [201, 202, 202])
        self.server.set_control("status:code=201\n# a comment: status:code=299\nstatus:code=202")
        self.assertEqual(self.statuses(1), [202])  # same content: the sequence goes on
        self.server.set_control("status:code=201\nstatus:code=202\n")
        self.assertEqual(self.statuses(1), [201])  # changed: it starts again
        os.remove(self.server.control)
        self.assertEqual(self.statuses(2), [500, 200])
        self.assertEqual([r["reply"] for r in self.server.records()][4:8],
                         ["status:code=201", "status:code=202", "status:code=202", "status:code=202"])

    def test_bad_spec_in_the_control_file_is_a_500_and_noted(self):
        self.server.set_control("ok:colour=red")
        status, headers, body = split_reply(self.server.request(post(self.server.port, storage_body())))
        self.assertEqual((status, headers["content-type"]), (500, "text/plain; charset=utf-8"))
        record = self.server.records()[0]
        self.assertIn("colour", record["reply_error"])
        self.assertEqual(record["reply"], "ok:colour=red")


class BadOptionTest(unittest.TestCase):
    def test_bad_reply_option_stops_the_server_at_once(self):
        for instruction in ("nonsense", "ok:status", "ok:extra=2", "status:code=abc", "fault:status=x"):
            with self.subTest(instruction=instruction):
                done = subprocess.run([sys.executable, HBSERVER, "--reply", instruction], capture_output=True,
                                      text=True, timeout=GUARD)
                self.assertEqual(done.returncode, 2)
                self.assertIn(instruction, done.stderr)


class OkDocumentTest(ServerTest):
    def test_result_content_follows_the_options(self):
        cases = [
            ("ok", [("Status", "OK"), ("ContinueCMD", "0")]),
            ("ok:status=,continue=7,params=a|b%7Cc|", [
                ("Status", ""), ("ContinueCMD", "7"),
                ("Parameter", [("string", "a"), ("string", "b|c"), ("string", "")])]),
            ("ok:status=two%20words%20%26%20%3C", [("Status", "two words & <"), ("ContinueCMD", "0")]),
            ("ok:nostatus=1,nocontinue=1", []),
            ("ok:nostatus=1,params=", [("ContinueCMD", "0"), ("Parameter", [])]),
            ("ok:order=reverse,params=x,continue=-2,status=S", [
                ("Parameter", [("string", "x")]), ("ContinueCMD", "-2"), ("Status", "S")]),
            ("ok:params=a|b,split=1", [
                ("Status", "OK"), ("ContinueCMD", "0"),
                ("Parameter", [("string", "a"), ("Note", "between"), ("string", "b")])]),
            ("ok:continue=abc", [("Status", "OK"), ("ContinueCMD", "abc")]),
        ]
        for instruction, expected in cases:
            with self.subTest(instruction=instruction):
                self.assertEqual(result_children(self.ok_body(instruction)), expected)

    def test_extra_puts_unknown_elements_at_every_level(self):
        root = ET.fromstring(self.ok_body("ok:extra=1,params=p|q,header=1,status=real"))
        header, body = list(root)
        self.assertEqual([local(e.tag) for e in (header, body)], ["Header", "Body"])
        self.assertEqual(len(list(header)), 1)
        self.assertNotIn("mustUnderstand", ET.tostring(header).decode())
        response, after = list(body)
        self.assertEqual(response.tag, f"{{{NS}}}StorageInfoServiceResponse")
        self.assertNotEqual(after.tag, response.tag)
        notice, result, remark = list(response)
        self.assertEqual(result.tag, f"{{{NS}}}StorageInfoServiceResult")
        self.assertEqual({notice.tag, remark.tag} & {result.tag, response.tag}, set())
        names = [local(e.tag) for e in result]
        self.assertEqual(names.count("Status"), 1)
        self.assertEqual(len(names), 6)
        self.assertEqual(result.find(f"{{{NS}}}Status").text, "real")
        self.assertEqual(result.find(f"{{{NS}}}Extra/{{{NS}}}Status").text, "ignored")
        parameter = result.find(f"{{{NS}}}Parameter")
        self.assertEqual([local(e.tag) for e in parameter], ["string", "string", "Trailer"])

    def test_bodyfirst_puts_an_unknown_body_entry_before_the_response(self):
        for instruction, first in [("ok:bodyfirst=1", "Advert"), ("ok", "StorageInfoServiceResponse")]:
            with self.subTest(instruction=instruction):
                body = ET.fromstring(self.ok_body(instruction)).find(f"{{{SOAP11}}}Body")
                self.assertEqual(local(body[0].tag), first)
                self.assertEqual(len(body), 2 if first == "Advert" else 1)

    def test_other_envelopes_carry_the_same_content(self):
        plain = result_children(self.ok_body("ok:params=z,continue=3"))
        for instruction, env_ns, content_type, marks in [
            ("prefixes:", SOAP11, "text/xml; charset=utf-8",
             ["<env:Envelope xmlns:env=", '<q1:StorageInfoServiceResponse xmlns:q1="http://tempuri.org/">',
              "<q1:Status>OK</q1:Status>"]),
            ("soap12:", SOAP12, "application/soap+xml; charset=utf-8", ["<soap:Envelope"]),
            ("status:code=400,", SOAP11, "text/xml; charset=utf-8", ["<soap:Envelope"]),
        ]:
            with self.subTest(instruction=instruction):
                self.server.set_control(instruction + "params=z,continue=3")
                reply = self.server.request(post(self.server.port, storage_body()))
                status, headers, body = split_reply(reply)
                self.assertEqual(status, 400 if "400" in instruction else 200)
                self.assertEqual(headers["content-type"], content_type)
                self.assertEqual(int(headers["content-length"]), len(body))
                self.assertEqual(ET.fromstring(body).tag, f"{{{env_ns}}}Envelope")
                self.assertEqual(result_children(body), plain)
                for mark in marks:
                    self.assertIn(mark.encode(), body)

    def test_operation_name_comes_from_the_request(self):
        self.server.set_control("ok")
        body = envelope("<ns1:GetPlayerAllLogs><ns1:PlayerGetAllLogs/></ns1:GetPlayerAllLogs>")
        _, _, reply = split_reply(self.server.request(post(self.server.port, body, op="GetPlayerAllLogs")))
        self.assertEqual(result_children(reply, op="GetPlayerAllLogs")[0], ("Status", "OK"))
        # Without an operation element the SOAPAction names it.
        _, _, reply = split_reply(self.server.request(post(self.server.port, "junk", op="TimeInfoService")))
        self.assertEqual(result_children(reply, op="TimeInfoService")[0], ("Status", "OK"))


class NamespaceOptionTest(ServerTest):
    args = ("--namespace", "urn:example:hb/")

    def test_replies_and_checks_use_the_configured_namespace(self):
        body = self.ok_body()
        self.assertEqual(result_children(body, ns="urn:example:hb/")[0], ("Status", "OK"))
        self.assertFalse(self.server.records()[0]["namespaces_ok"])


class FailureReplyTest(ServerTest):
    def reply(self, instruction):
        self.server.set_control(instruction)
        return self.server.request(post(self.server.port, storage_body()))

    def test_status_line_type_and_framing_of_each_mode(self):
        cases = [
            ("fault", 500, "text/xml; charset=utf-8"),
            ("fault12", 500, "application/soap+xml; charset=utf-8"),
            ("mustunderstand", 200, "text/xml; charset=utf-8"),
            ("redirect", 302, "text/html; charset=utf-8"),
            ("notfound", 404, "text/html; charset=utf-8"),
            ("status:code=503", 503, "text/xml; charset=utf-8"),
            ("status:code=299", 299, "text/xml; charset=utf-8"),
            ("garbage", 200, "text/xml; charset=utf-8"),
            ("noresult", 200, "text/xml; charset=utf-8"),
            ("wrongop", 200, "text/xml; charset=utf-8"),
            ("wrongns", 200, "text/xml; charset=utf-8"),
        ]
        for instruction, code, content_type in cases:
            with self.subTest(instruction=instruction):
                reply = self.reply(instruction)
                status, headers, body = split_reply(reply)
                self.assertEqual(status, code)
                self.assertEqual(headers["content-type"], content_type)
                self.assertEqual(headers["connection"], "close")
                self.assertEqual(int(headers["content-length"]), len(body))
                self.assertEqual(self.server.records()[-1]["reply"], instruction)

    def test_faults(self):
        root = ET.fromstring(split_reply(self.reply("fault"))[2])
        fault = root.find(f"{{{SOAP11}}}Body/{{{SOAP11}}}Fault")
        self.assertEqual([(local(e.tag), e.text) for e in fault],
                         [("faultcode", "soap:Server"), ("faultstring", "Server was unable to process request."),
                          ("detail", None)])
        root = ET.fromstring(split_reply(self.reply("fault:text=Disk%20full,code=soap:Client,detail=d"))[2])
        fault = root.find(f"{{{SOAP11}}}Body/{{{SOAP11}}}Fault")
        self.assertEqual([e.text for e in fault], ["soap:Client", "Disk full", "d"])
        root = ET.fromstring(split_reply(self.reply("fault12:text=Busy"))[2])
        fault = root.find(f"{{{SOAP12}}}Body/{{{SOAP12}}}Fault")
        self.assertEqual(fault.find(f"{{{SOAP12}}}Code/{{{SOAP12}}}Value").text, "soap:Receiver")
        self.assertEqual(fault.find(f"{{{SOAP12}}}Reason/{{{SOAP12}}}Text").text, "Busy")

    def test_wrong_response_shapes(self):
        def response_of(instruction):
            root = ET.fromstring(split_reply(self.reply(instruction))[2])
            [response] = list(root.find(f"{{{SOAP11}}}Body"))
            return response

        response = response_of("noresult")
        self.assertEqual((response.tag, list(response)), (f"{{{NS}}}StorageInfoServiceResponse", []))
        self.assertEqual(response_of("wrongop").tag, f"{{{NS}}}SomethingElseResponse")
        self.assertEqual(response_of("wrongop:op=SystemInfoService").tag, f"{{{NS}}}SystemInfoServiceResponse")
        self.assertEqual(response_of("wrongns").tag, "{http://tempuri.org}StorageInfoServiceResponse")
        self.assertEqual(response_of("wrongns:ns=urn:x").tag, "{urn:x}StorageInfoServiceResponse")
        root = ET.fromstring(split_reply(self.reply("mustunderstand"))[2])
        [entry] = list(root.find(f"{{{SOAP11}}}Header"))
        self.assertEqual(entry.get(f"{{{SOAP11}}}mustUnderstand"), "1")
        with self.assertRaises(ET.ParseError):
            ET.fromstring(split_reply(self.reply("garbage"))[2])

    def test_redirect_points_to_another_path_of_this_server(self):
        _, headers, _ = split_reply(self.reply("redirect"))
        location = headers["location"]
        self.assertTrue(location.startswith(f"http://127.0.0.1:{self.server.port}/"), location)
        path = location[len(f"http://127.0.0.1:{self.server.port}"):]
        self.assertTrue(path.startswith("/"), location)
        self.assertNotEqual(path, "/qvserver/doruzavaravi.asmx")


class TransportTest(ServerTest):
    def test_continue100_sends_the_interim_reply_first(self):
        ok = self.ok_body("ok:status=c")
        self.server.set_control("continue100:status=c")
        reply = self.server.request(post(self.server.port, storage_body()))
        interim = b"HTTP/1.1 100 Continue\r\n\r\n"
        self.assertTrue(reply.startswith(interim + b"HTTP/1.1 200 OK\r\n"), reply[:80])
        self.assertEqual(split_reply(reply[len(interim):])[2], ok)

    def test_chunked_sends_the_ok_body_in_uneven_chunks(self):
        ok = self.ok_body("ok:params=a|b")
        self.server.set_control("chunked:params=a|b")
        head, _, rest = self.server.request(post(self.server.port, storage_body())).partition(b"\r\n\r\n")
        self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
        self.assertNotIn(b"Content-Length", head)
        body, sizes = dechunk(rest)
        self.assertEqual(body, ok)
        self.assertGreater(len(sizes), 3)
        self.assertGreater(len(set(sizes)), 2)

    def test_close_mid_promises_the_whole_body_and_sends_half(self):
        ok = self.ok_body()
        self.server.set_control("close-mid")
        status, headers, body = split_reply(self.server.request(post(self.server.port, storage_body())))
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["content-length"]), len(ok))
        self.assertEqual(body, ok[:len(ok) // 2])

    def test_reset_drops_a_client_that_is_still_writing(self):
        self.server.set_control("reset")
        body = b"x" * (64 << 20)
        request = post(self.server.port, body)
        head = request[:-len(body)]
        errors = []
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=GUARD) as s:
            try:
                s.sendall(request)
            except (ConnectionResetError, BrokenPipeError) as err:
                errors.append(err)
            try:
                errors.append(s.recv(100))
            except ConnectionResetError as err:
                errors.append(err)
        self.assertIsInstance(errors[0], (ConnectionResetError, BrokenPipeError))
        self.server.line()
        record = self.server.records()[0]
        self.assertEqual(self.server.raw(record), head)
        self.assertEqual(record["reply"], "reset")
        # With nothing left unread the close is still a reset, not an orderly end.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=GUARD) as s:
            s.sendall(head)
            with self.assertRaises(ConnectionResetError):
                s.recv(100)
        self.server.line()

    def test_halfclose_ends_its_side_then_drops_a_client_that_is_still_writing(self):
        self.server.set_control("halfclose")
        body = b"x" * (64 << 20)
        request = post(self.server.port, body)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=GUARD) as s:
            with self.assertRaises(BrokenPipeError):
                s.sendall(request)
        self.server.line()
        self.assertEqual(self.server.records()[0]["reply"], "halfclose")

    def test_silent_keeps_its_connection_while_others_are_served(self):
        self.server.set_control("silent ok")
        quiet = socket.create_connection(("127.0.0.1", self.server.port), timeout=GUARD)
        quiet.sendall(post(self.server.port, storage_body("first")))
        self.assertIn('DeviceName="first"', self.server.line())
        status, _, _ = split_reply(self.server.request(post(self.server.port, storage_body("second"))))
        self.assertEqual(status, 200)
        quiet.setblocking(False)
        with self.assertRaises(BlockingIOError):  # nothing sent, not closed either
            quiet.recv(1)
        quiet.setblocking(True)
        code, errors = self.server.stop()
        self.assertEqual((code, read_to_end(quiet)), (0, b""))
        quiet.close()
        self.assertEqual([r["reply"] for r in self.server.records()], ["silent", "ok"])


def transfer_body(name, order, data, device="P1", op="FileTransferService"):
    return envelope(f"<ns1:{op}><ns1:TransferFileInfo><ns1:DeviceName>{device}</ns1:DeviceName>"
                    f"<ns1:TUID>UID</ns1:TUID><ns1:TFileName>{name}</ns1:TFileName>"
                    f"<ns1:TFileData>{data}</ns1:TFileData><ns1:PackageOrder>{order}</ns1:PackageOrder>"
                    f"</ns1:TransferFileInfo></ns1:{op}>")


class FileTransferTest(ServerTest):
    def send(self, name, order, data, **kw):
        op = kw.get("op", "FileTransferService")
        exchange(self.server.port, post(self.server.port, transfer_body(name, order, data, **kw), op=op))
        return self.server.line()

    def stored(self, name):
        with open(os.path.join(self.server.records_dir, "files", name), "rb") as f:
            return f.read()

    def test_pieces_are_decoded_and_joined_in_package_order(self):
        # Pieces 2 and 1 arrive out of order, piece 1 twice (a retried attempt).
        self.send("eventlog_P1_3.xml", 2, "%3c%2fa%3e%0a%ff")
        self.send("eventlog_P1_3.xml", 1, "stale")
        self.send("eventlog_P1_3.xml", 1, "%3c%3fxml+v%3d1%3f%3e%3ca%3e%2b")
        self.send("eventlog_P1_3.xml", 0, "")
        self.assertEqual(self.server.line(), "[hbserver] file eventlog_P1_3.xml: 2 pieces, 21 bytes")
        self.assertEqual(self.stored("eventlog_P1_3.xml"), b"<?xml v=1?><a>+</a>\n\xff")
        closing = self.server.records()[-1]
        self.assertEqual(closing["file"], {"name": "eventlog_P1_3.xml", "pieces": 2, "bytes": 21,
                                           "path": "files/eventlog_P1_3.xml"})
        self.assertNotIn("file", self.server.records()[0])

    def test_files_of_different_devices_and_operations_stay_apart(self):
        self.send("s.she", 1, "schedule", op="ScheduleFileService")
        self.send("s.she", 1, "log")
        self.send("s.she", 1, "other", device="P2")
        self.send("s.she", 0, "schedule", op="ScheduleFileService")  # closing data is not content
        self.assertEqual(self.server.line(), "[hbserver] file s.she: 1 pieces, 8 bytes")
        self.assertEqual(self.stored("s.she"), b"schedule")
        self.send("s.she", 0, "")
        self.assertEqual(self.server.line(), "[hbserver] file s.she: 1 pieces, 3 bytes")
        self.assertEqual(self.stored("s.she"), b"log")

    def test_closing_call_alone_gives_an_empty_file(self):
        self.send("empty.xml", 0, "")
        self.assertEqual(self.server.line(), "[hbserver] file empty.xml: 0 pieces, 0 bytes")
        self.assertEqual(self.stored("empty.xml"), b"")

    def test_closing_call_repeated_without_pieces_keeps_the_file(self):
        # The player retries a closing call whose reply it did not get.
        self.send("eventlog_P1_8.xml", 1, "slot 8")
        self.send("eventlog_P1_8.xml", 0, "")
        self.assertEqual(self.server.line(), "[hbserver] file eventlog_P1_8.xml: 1 pieces, 6 bytes")
        self.send("eventlog_P1_8.xml", 0, "")
        self.assertEqual(self.server.line(), "[hbserver] file eventlog_P1_8.xml: closing call repeated, kept as it was")
        self.assertTrue(self.server.records()[-1]["file"]["repeated"])
        self.assertEqual(self.stored("eventlog_P1_8.xml"), b"slot 8")
        # A new transfer of the name replaces it.
        self.send("eventlog_P1_8.xml", 1, "new")
        self.send("eventlog_P1_8.xml", 0, "")
        self.assertEqual(self.stored("eventlog_P1_8.xml"), b"new")

    def test_a_name_that_is_not_a_plain_file_name_is_not_stored(self):
        for name in ("../escape.xml", "a/b.xml", "..", ""):
            with self.subTest(name=name):
                self.send(name, 1, "x")
                self.send(name, 0, "")
                self.assertEqual(self.server.line(),
                                 f"[hbserver] file {name}: 1 pieces, 1 bytes (not stored: not a plain file name)")
                self.assertIsNone(self.server.records()[-1]["file"]["path"])
        self.assertFalse(os.path.exists(os.path.join(self.server.records_dir, "escape.xml")))
        self.assertFalse(os.path.exists(os.path.join(self.server.dir, "escape.xml")))


if __name__ == "__main__":
    unittest.main()
