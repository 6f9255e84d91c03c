#!/usr/bin/env python3
"""A small HTTP(S) server for the fetch tests, from the standard library only.

Prints its port on the first line of standard output, then serves until killed:
  /hello      200, "0123456789", Last-Modified and Accept-Ranges: bytes
  /empty      200 with an empty body
  /missing    404 with a page of its own
  /redirect   302 to /hello
  /slow       200, "first-" at once, "second" once /release was asked for
  /release    lets /slow finish
  /big        200, 20000 bytes of a known pattern
  /multipart  206, multipart/x-byteranges with two parts (bytes 0-4 and 10-13 of a 20-byte file)
  /page/<name>  the browser window's test pages (PAGES below)
  /download.bin  an attachment the browser must not save
  /hang       accepts and never answers
  /fail/<status>  that error status (404, 500) with an HTML page of the server's own
With --cert and --key it speaks TLS.
"""
import argparse
import http.server
import ssl
import sys
import threading

RELEASE = threading.Event()
BIG = bytes((i * 7) & 0xFF for i in range(20000))
BOUNDARY = "THIS_STRING_SEPARATES"
MULTIPART = (
    b"--" + BOUNDARY.encode() + b"\r\n"
    b"Content-Type: text/plain\r\n"
    b"Content-Range: bytes 0-4/20\r\n\r\n"
    b"ABCDE\r\n"
    b"--" + BOUNDARY.encode() + b"\r\n"
    b"Content-Type: text/plain\r\n"
    b"Content-Range: bytes 10-13/20\r\n\r\n"
    b"KLMN\r\n"
    b"--" + BOUNDARY.encode() + b"--\r\n"
)

# Pages for the browser window. The delays only order what the page does; nothing waits on them.
PAGES = {
    "invoke": "<script>location.href = 'invoke:abc';"
              "setTimeout(function () { window.close(); }, 1000);</script>",
    "closelink": "<a id='c' href='javascript:window.close();'>close</a>"
                 "<script>document.getElementById('c').click();</script>",
    "closeshort": "<a id='c' href='javascript:close();'>close</a>"
                  "<script>document.getElementById('c').click();</script>",
    "popup": "<script>window.open('/page/invoke', 'other');"
             "setTimeout(function () { location.href = 'invoke:after-popup'; }, 1000);</script>",
    "download": "<script>location.href = '/download.bin';"
                "setTimeout(function () { location.href = 'invoke:after-download'; }, 1500);</script>",
    "title": "<html><head><title>Sign-up</title></head><body>form</body></html>",
    "long": "<script>location.href = 'invoke:' + 'x'.repeat(400);</script>",
    # A page taller than any window tells whether its document may scroll.
    "overflow": "<div style='height: 5000px'>tall</div><script>onload = function () {"
                "location.href = 'invoke:' + getComputedStyle(document.documentElement).overflowY;};</script>",
    "alert": "<script>alert('a message of the page'); location.href = 'invoke:after-alert';</script>",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/hello":
            self.send_body(200, b"0123456789", [("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"),
                                                ("Accept-Ranges", "bytes")])
        elif self.path == "/empty":
            self.send_body(200, b"")
        elif self.path == "/missing":
            self.send_body(404, b"1 no such page")
        elif self.path == "/redirect":
            self.send_body(302, b"moved", [("Location", "/hello")])
        elif self.path == "/release":
            RELEASE.set()
            self.send_body(200, b"ok")
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "12")
            self.end_headers()
            self.wfile.write(b"first-")
            self.wfile.flush()
            RELEASE.wait(60)
            self.wfile.write(b"second")
        elif self.path == "/big":
            self.send_body(200, BIG)
        elif self.path.startswith("/page/") and self.path[6:] in PAGES:
            self.send_body(200, PAGES[self.path[6:]].encode(), [("Content-Type", "text/html")])
        elif self.path == "/download.bin":
            self.send_body(200, b"\x00\x01binary", [("Content-Type", "application/octet-stream"),
                                                    ("Content-Disposition", "attachment; filename=x.bin")])
        elif self.path in ("/fail/404", "/fail/500"):
            self.send_body(int(self.path[6:]), b"<html><body>the server's own error page</body></html>",
                           [("Content-Type", "text/html")])
        elif self.path == "/hang":
            RELEASE.wait(3600)
        elif self.path == "/multipart":
            self.send_body(206, MULTIPART, [("Content-Type", "multipart/x-byteranges; boundary=" + BOUNDARY)])
        else:
            self.send_body(404, b"")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
