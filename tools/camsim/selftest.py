#!/usr/bin/python3
"""Checks a running camera simulator (the CTest fixture "camsim") from the outside."""

import http.client
import json
import os
import re
import sys
import unittest
import urllib.error
import urllib.request

CONTROL = os.environ.get("CAMSIM_CONTROL", "127.0.0.1:18080")
USER, PASSWORD = "service", "camsim"


def control(path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request("http://%s%s" % (CONTROL, path), data=data,
                                 method="POST" if data is not None else "GET")
    with urllib.request.urlopen(req, timeout=10) as r:
        text = r.read().decode()
        return json.loads(text) if r.headers.get_content_type() == "application/json" else text


def opener(address, scheme, port=80, password=PASSWORD):
    mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
    mgr.add_password(None, "http://%s:%d/" % (address, port), USER, password)
    handlers = {"basic": [urllib.request.HTTPBasicAuthHandler(mgr)],
                "digest": [urllib.request.HTTPDigestAuthHandler(mgr)], "none": []}[scheme]
    return urllib.request.build_opener(*handlers)


def fetch(address, target, scheme="basic", port=80, password=PASSWORD):
    url = "http://%s:%d%s" % (address, port, target)
    try:
        with opener(address, scheme, port, password).open(url, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def rcp(address, command, typ, direction="READ", num=0, payload=None, scheme="basic", extra=""):
    target = "/rcp.xml?command=0x%04X&type=%s&direction=%s" % (command, typ, direction)
    if num:
        target += "&num=%u" % num
    if payload is not None:
        target += "&payload=" + payload
    status, body = fetch(address, target + extra, scheme)
    assert status == 200, (status, body)
    return body.decode("latin-1")


def element(xml, name):
    m = re.search(r"<result>.*<%s>(.*?)</%s>" % (name, name), xml, re.S)
    return m.group(1) if m else None


def octets(xml):
    return bytes(int(x, 16) for x in (element(xml, "str") or "").split())


class AuthTest(unittest.TestCase):
    def test_schemes(self):
        for address, scheme, port in [("127.0.0.10", "basic", 80), ("127.0.0.11", "digest", 80),
                                      ("127.0.0.12", "none", 80), ("127.0.0.13", "basic", 443),
                                      ("127.0.0.14", "digest", 80)]:
            with self.subTest(address=address):
                status, body = fetch(address, "/rcp.xml?command=0x097C&type=P_STRING&direction=READ",
                                     scheme, port)
                self.assertEqual(status, 200)
                self.assertTrue(element(body.decode(), "str"))

    def test_wrong_password_and_wrong_scheme_are_refused(self):
        for address, scheme in [("127.0.0.10", "basic"), ("127.0.0.11", "digest")]:
            status, _ = fetch(address, "/rcp.xml?command=0x097C&type=P_STRING&direction=READ", scheme,
                              password="wrong")
            self.assertEqual(status, 401, address)
        # Basic credentials sent to a Digest camera: the challenge names Digest.
        conn = http.client.HTTPConnection("127.0.0.11", 80, timeout=10)
        conn.request("GET", "/rcp.xml?command=0x097C&type=P_STRING&direction=READ",
                     headers={"Authorization": "Basic c2VydmljZTpjYW1zaW0="})
        r = conn.getresponse()
        r.read()
        self.assertEqual(r.status, 401)
        self.assertEqual([h.split()[0] for h in r.headers.get_all("WWW-Authenticate")], ["Digest"])
        conn.request("GET", "/rcp.xml?command=0x097C&type=P_STRING&direction=READ")
        r = conn.getresponse()
        r.read()
        self.assertEqual([h.split()[0] for h in r.headers.get_all("WWW-Authenticate")] , ["Digest"])
        conn.close()
        conn = http.client.HTTPConnection("127.0.0.14", 80, timeout=10)
        conn.request("GET", "/rcp.xml?command=0x097C&type=P_STRING&direction=READ")
        r = conn.getresponse()
        r.read()
        self.assertEqual([h.split()[0] for h in r.headers.get_all("WWW-Authenticate")], ["Digest", "Basic"])
        conn.close()


class CommandTest(unittest.TestCase):
    CAM = "127.0.0.10"

    def setUp(self):
        control("/camera/%s/reset" % self.CAM, {})

    def test_capability_list_layout(self):
        data = octets(rcp(self.CAM, 0xFF10, "P_OCTET"))
        self.assertEqual(data[:4], b"\xba\xba\x00\x01")
        self.assertEqual(int.from_bytes(data[4:6], "big"), 5)

    def test_write_is_read_back(self):
        xml = rcp(self.CAM, 0x0607, "T_DWORD", "WRITE", 1, "2000")
        self.assertIsNone(element(xml, "err"))
        self.assertEqual(control("/camera/%s/value?command=0x0607&num=1" % self.CAM), "2000")
        state = control("/camera/%s/state" % self.CAM)
        self.assertEqual(state["settings"]["1"]["bitrate_kbps"], 2000)
        xml = rcp(self.CAM, 0x0AD3, "P_OCTET", "WRITE", 1, "0x0000000400000003")
        self.assertEqual(element(xml, "str"), "00 00 00 04 00 00 00 03")
        self.assertEqual(octets(rcp(self.CAM, 0x0AD3, "P_OCTET", num=1))[3], 4)

    def test_errors(self):
        self.assertEqual(element(rcp(self.CAM, 0x7777, "T_DWORD"), "err"), "0x10")
        self.assertEqual(element(rcp(self.CAM, 0x01C0, "F_FLAG", num=9), "err"), "0x40")
        control("/camera/%s/set" % self.CAM, {"rcp_error": "0x0607", "code": "0x0a"})
        self.assertEqual(element(rcp(self.CAM, 0x0607, "T_DWORD", "WRITE", 1, "5"), "err"), "0x0a")

    def test_commands_are_known_by_type_and_num(self):
        # A camera knows a command only under its own type: anything else is an unknown command
        # and changes nothing. `num` must name something the camera has.
        cases = [
            # command, type, direction, num, payload, expected err (None = accepted)
            (0x0607, "T_DWORD", "WRITE", 1, "2000", None),
            (0x0607, "P_ULONG", "WRITE", 1, "3000", "0x10"),
            (0x0607, "T_OCTET", "WRITE", 1, "0x10", "0x10"),
            (0x097C, "P_STRING", "READ", 0, None, None),
            (0x097C, "P_OCTET", "READ", 0, None, "0x10"),
            (0x01C0, "T_DWORD", "READ", 1, None, "0x10"),
            (0x0AE8, "P_ULONG", "READ", 900, None, "0x10"),
            (0x0902, "T_DWORD", "WRITE", 0, "0", "0x10"),
            (0x09A5, "P_STRING", "WRITE", 1, "0x810004031101", "0x10"),
            (0x01F1, "T_OCTET", "READ", 1, None, None),
            (0x01F1, "T_OCTET", "READ", 2, None, "0x40"),
            (0x0600, "T_DWORD", "WRITE", 1, "1", None),
            (0x0600, "T_DWORD", "WRITE", 0, "1", "0x40"),
            (0x0A9C, "T_DWORD", "WRITE", 9, "2", "0x40"),
            (0xFFDD, "P_OCTET", "WRITE", 2, "0x0000000001", "0x40"),
            (0x0AD3, "P_OCTET", "READ", 2, None, "0x40"),
        ]
        for command, typ, direction, num, payload, err in cases:
            with self.subTest(command="0x%04X" % command, type=typ, num=num):
                self.assertEqual(element(rcp(self.CAM, command, typ, direction, num, payload), "err"), err)
        state = control("/camera/%s/state" % self.CAM)
        self.assertEqual(state["settings"]["1"]["bitrate_kbps"], 2000, "a mistyped write changed the camera")
        self.assertEqual(state["exchanges"], [])
        notes = [r["note"] for r in control("/camera/%s/requests" % self.CAM) if "wrong type" in r["note"]]
        self.assertIn("err wrong type P_ULONG, the camera knows 0x0607 as T_DWORD", notes)

    def test_motion_inputs_outputs(self):
        self.assertEqual(octets(rcp(self.CAM, 0x0807, "P_OCTET", num=1))[0] & 0x80, 0)
        control("/camera/%s/set" % self.CAM, {"motion": 1, "value": 1})
        self.assertEqual(octets(rcp(self.CAM, 0x0807, "P_OCTET", num=1))[0] & 0x80, 0x80)
        control("/camera/%s/set?input=2&value=1" % self.CAM)
        self.assertEqual(element(rcp(self.CAM, 0x01C0, "F_FLAG", num=2), "dec"), "1")
        rcp(self.CAM, 0x01C1, "F_FLAG", "WRITE", 1, "1")
        self.assertEqual(control("/camera/%s/state" % self.CAM)["outputs"]["1"], 1)

    def test_privacy_zone_write_then_read(self):
        rcp(self.CAM, 0x09A5, "P_OCTET", "WRITE", 1, "0x8100040311030017", extra="&rnd=123456789123456789")
        reply = octets(rcp(self.CAM, 0x09A5, "P_OCTET", "WRITE", 1, "0x810004031101"))
        self.assertEqual(len(reply), 8)
        self.assertEqual(reply[7], 0x17)
        zones = control("/camera/%s/state" % self.CAM)["zones"]["1"]
        self.assertEqual(zones[1]["left"], 0x17)

    def test_replay_session(self):
        sid = int(element(rcp(self.CAM, 0x0AE8, "T_DWORD", num=900), "hex"), 16)
        self.assertNotEqual(sid, 0)
        control("/camera/%s/set" % self.CAM, {"recordings": [[100, 200], [300, 400]]})
        xml = rcp(self.CAM, 0x0901, "P_OCTET", payload="0x%.4X%.4X0000099900000000" % (150, 350),
                  extra="&sessionid=%u" % sid)
        data = octets(xml)
        self.assertEqual(len(data), 32)
        self.assertEqual(int.from_bytes(data[0:4], "big"), 100)
        self.assertEqual(int.from_bytes(data[20:24], "big"), 400)

    def test_snapshot_is_jpeg(self):
        status, body = fetch(self.CAM, "/snap.jpg?JpegSize=S&JpegCam=1&JpegQuality=70")
        self.assertEqual(status, 200)
        self.assertEqual(body[:2], b"\xff\xd8")


class FaultTest(unittest.TestCase):
    CAM = "127.0.0.12"

    def setUp(self):
        control("/camera/%s/reset" % self.CAM, {})

    def test_faults_apply_once(self):
        target = "/rcp.xml?command=0x097C&type=P_STRING&direction=READ"
        control("/camera/%s/fault" % self.CAM, {"kind": "status", "status": 500})
        self.assertEqual(fetch(self.CAM, target, "none")[0], 500)
        self.assertEqual(fetch(self.CAM, target, "none")[0], 200)
        control("/camera/%s/fault" % self.CAM, {"kind": "drop", "match": "0x097C"})
        with self.assertRaises((urllib.error.URLError, http.client.HTTPException, ConnectionError)):
            fetch(self.CAM, target, "none")
        control("/camera/%s/fault?kind=malformed" % self.CAM)
        self.assertNotIn("</str>", fetch(self.CAM, target, "none")[1].decode())
        log = control("/camera/%s/requests.txt" % self.CAM).splitlines()
        self.assertEqual(log[-1], target)


class RegistryTest(unittest.TestCase):
    """Modules plug into the package in-process; no simulator needs to run for these."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from camsimlib import camera, commands, models, rcp  # noqa: F401
        cls.camera, cls.models, cls.rcp = camera, models, rcp

    def test_a_module_command_is_served_and_checked_like_a_built_in_one(self):
        rcp = self.rcp

        def echo_num(h, direction, typ, num, payload, session):
            return rcp.number_reply(num)

        rcp.register_command(0x7F01, "T_DWORD", echo_num, directions=("READ",))
        self.addCleanup(rcp.COMMANDS.pop, 0x7F01)
        with self.assertRaises(ValueError):
            rcp.register_command(0x7F01, "T_DWORD", echo_num)
        with self.assertRaises(ValueError):
            rcp.register_command(0x0607, "T_DWORD", echo_num)
        cam = self.camera.Camera(self.models.make_config({"address": "127.0.0.250"}))
        query = {"command": "0x7F01", "direction": "READ", "num": "5"}
        for typ, direction, want in (("T_DWORD", "READ", ("5", None)), ("T_INT", "READ", (None, "0x10")),
                                     ("T_DWORD", "WRITE", (None, "0x20"))):
            reply, _, _ = rcp.RcpHandler(cam).handle(dict(query, type=typ, direction=direction, payload="1"))
            self.assertEqual((reply.dec, reply.err), want, (typ, direction))

    def test_module_state_follows_reset(self):
        self.camera.register_state("selftest_counter", lambda cam: {"n": cam.config["inputs"]})
        self.addCleanup(self.camera.STATE_FACTORIES.pop, "selftest_counter")
        cam = self.camera.Camera(self.models.make_config({"address": "127.0.0.250"}))
        cam.extra["selftest_counter"]["n"] = 99
        cam.reset()
        self.assertEqual(cam.to_json()["selftest_counter"], {"n": 2})


class SilenceTest(unittest.TestCase):
    """A silent camera accepts connections and answers nothing, on every side, and keeps the
    connections it has open; the requests it held are answered once it speaks again."""

    def rtsp_options(self, address, timeout=1.5):
        import socket
        with socket.create_connection((address, 554), timeout=5) as s:
            s.settimeout(timeout)
            s.sendall(b"OPTIONS rtsp://%s/ RTSP/1.0\r\nCSeq: 1\r\n\r\n" % address.encode())
            try:
                return s.recv(64)
            except OSError:
                return None

    def silent(self, address, on):
        return control("/camera/%s/silent?on=%d" % (address, on), {})["silent"]

    def test_every_side_goes_silent_and_comes_back(self):
        import socket
        # .169: GStreamer's RTSP server; .168: the edge-replay server of our own sockets.
        for address in ("127.0.0.169", "127.0.0.168"):
            self.addCleanup(self.silent, address, 0)
            self.assertTrue(self.rtsp_options(address).startswith(b"RTSP/1.0 200"), address)
            self.assertTrue(self.silent(address, 1))
            self.assertIsNone(self.rtsp_options(address), address)
            http = socket.create_connection((address, 80), timeout=5)  # accepted ...
            http.settimeout(1.5)
            http.sendall(b"GET /rcp.xml?command=0xFF00&type=P_OCTET&direction=READ HTTP/1.0\r\n\r\n")
            with self.assertRaises(socket.timeout):  # ... and never answered
                http.recv(64)
            self.assertFalse(self.silent(address, 0))
            http.settimeout(5)
            self.assertTrue(http.recv(64).startswith(b"HTTP/1."), "the held request is answered afterwards")
            http.close()
            self.assertTrue(self.rtsp_options(address).startswith(b"RTSP/1.0 200"), address)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=[sys.argv[0]] + sys.argv[1:])
