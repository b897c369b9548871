"""An OAuth 2.0 authorization server for the sign-in tests: HTTPS on 127.0.0.1 under a throwaway CA.

usage: token_server.py --dir DIR --client-id ID [--client-secret S] [--refresh-token RT]
                       [--expires-in N] [--rotate] [--refuse ERROR:DESCRIPTION] [--deny] [--delay SECONDS]

At start it makes DIR/ca.pem (the CA the client must trust) and prints "PORT n".
  GET  /authorize  checks the PKCE request (RFC 7636 4.3) and redirects to redirect_uri with a code
                   and the state (or error=access_denied with --deny).
  POST /device     the device authorization request (RFC 8628 3.1): a device code polled at a
                   one-second interval; the first poll of a code is answered authorization_pending,
                   the next one with tokens (or access_denied with --deny).
  POST /token      client_credentials, device_code, authorization_code (checks code_verifier against the
                   challenge, RFC 7636 4.6) and refresh_token; --rotate hands out a new refresh token
                   on every refresh and voids the old one; --refuse answers every request with that
                   RFC 6749 5.2 error; --delay holds every refresh that long before it answers, so
                   two clients' refreshes overlap.
Every token request is appended to DIR/requests.jsonl (path and form); the access tokens issued so
far, with their expiry, are in DIR/tokens.json for the SMTP server to check bearer tokens against.
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import re
import secrets
import ssl
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID


def make_certificates(folder):
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Varnelo Token Test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(minutes=5))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                       key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, key_cert_sign=True, crl_sign=True,
                                       encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([
                x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    ca_path = os.path.join(folder, "ca.pem")
    cert_path = os.path.join(folder, "token-server.pem")
    key_path = os.path.join(folder, "token-server.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(ca_path + ".tmp", "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    os.replace(ca_path + ".tmp", ca_path)
    return cert_path, key_path


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class State:
    def __init__(self, args):
        self.args = args
        self.codes = {}  # code -> (challenge, redirect_uri)
        self.refresh_tokens = {args.refresh_token} if args.refresh_token else set()
        self.tokens = {}  # access token -> expiry (epoch seconds)
        self.device_codes = {}  # device code -> polls so far

    def new_access_token(self):
        # As long as a real provider's JWT, so no length limit on the way goes unnoticed.
        token = "eyJ" + secrets.token_urlsafe(900)
        self.tokens[token] = time.time() + self.args.expires_in
        path = os.path.join(self.args.dir, "tokens.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(self.tokens, f)
        os.replace(path + ".tmp", path)
        return token

    def new_refresh_token(self):
        # Longer than a settings value is read by default.
        token = "rt-" + secrets.token_urlsafe(2400)
        self.refresh_tokens.add(token)
        return token


def make_handler(state):
    args = state.args
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def send_json(self, status, body):
            data = json.dumps(body).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def refuse(self, error, description, status=400):
            self.send_json(status, {"error": error, "error_description": description})

        def do_GET(self):
            with lock:
                self.authorize_request()

        def authorize_request(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            if url.path != "/authorize":
                self.send_error(404)
                return
            redirect = query.get("redirect_uri", "")
            if not re.fullmatch(r"http://127\.0\.0\.1:\d+/", redirect):
                self.send_error(400, "bad redirect_uri")
                return
            reply = {"state": query.get("state", "")}
            if args.deny:
                reply.update(error="access_denied", error_description="The user declined the consent")
            elif (query.get("client_id") != args.client_id or query.get("response_type") != "code"
                  or query.get("code_challenge_method") != "S256"
                  or not re.fullmatch(r"[A-Za-z0-9_-]{43}", query.get("code_challenge", ""))):
                reply.update(error="invalid_request", error_description="bad authorization request")
            else:
                code = "code-" + secrets.token_urlsafe(16)
                state.codes[code] = (query["code_challenge"], redirect)
                reply["code"] = code
            self.send_response(302)
            self.send_header("Location", redirect + "?" + urllib.parse.urlencode(reply))
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            with lock:
                self.token_request()

        def token_request(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("ascii")
            form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True))
            with open(os.path.join(args.dir, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path, "content_type": self.headers.get("Content-Type"),
                                    "form": form}) + "\n")
            if self.path == "/device":
                if form.get("client_id") != args.client_id:
                    self.refuse("invalid_client", "unknown client", 401)
                    return
                code = "dc-" + secrets.token_urlsafe(16)
                state.device_codes[code] = 0
                host, port = self.server.server_address[:2]
                self.send_json(200, {"device_code": code, "user_code": "WDJB-MJHT",
                                     "verification_uri": f"https://{host}:{port}/activate",
                                     "expires_in": 600, "interval": 1})
                return
            if self.path != "/token":
                self.send_error(404)
                return
            if args.refuse:
                error, _, description = args.refuse.partition(":")
                self.refuse(error, description)
                return
            if form.get("client_id") != args.client_id:
                self.refuse("invalid_client", "unknown client", 401)
                return
            grant = form.get("grant_type")
            if args.client_secret is not None and form.get("client_secret") != args.client_secret:
                self.refuse("invalid_client", "AADSTS7000215: Invalid client secret provided.", 401)
                return
            answer = {"token_type": "Bearer", "expires_in": args.expires_in}
            if grant == "client_credentials":
                pass
            elif grant == "authorization_code":
                found = state.codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "")
                if found is None or found[1] != form.get("redirect_uri"):
                    self.refuse("invalid_grant", "unknown code or redirect_uri")
                    return
                if (not re.fullmatch(r"[A-Za-z0-9._~-]{43,128}", verifier)
                        or b64url(hashlib.sha256(verifier.encode("ascii")).digest()) != found[0]):
                    self.refuse("invalid_grant", "PKCE verification failed")
                    return
                answer["refresh_token"] = state.new_refresh_token()
            elif grant == "urn:ietf:params:oauth:grant-type:device_code":
                code = form.get("device_code", "")
                if code not in state.device_codes:
                    self.refuse("invalid_grant", "unknown device code")
                    return
                state.device_codes[code] += 1
                if state.device_codes[code] == 1:
                    self.refuse("authorization_pending", "The user has not finished the sign-in yet.")
                    return
                del state.device_codes[code]
                if args.deny:
                    self.refuse("access_denied", "The user declined the sign-in.")
                    return
                answer["refresh_token"] = state.new_refresh_token()
            elif grant == "refresh_token":
                time.sleep(args.delay)
                token = form.get("refresh_token", "")
                if token not in state.refresh_tokens:
                    self.refuse("invalid_grant", "AADSTS70000: The refresh token has expired or is invalid.")
                    return
                if args.rotate:
                    state.refresh_tokens.discard(token)
                    answer["refresh_token"] = state.new_refresh_token()
            else:
                self.refuse("unsupported_grant_type", grant or "")
                return
            answer["access_token"] = state.new_access_token()
            self.send_json(200, answer)

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--client-id", required=True)
    ap.add_argument("--client-secret")
    ap.add_argument("--refresh-token")
    ap.add_argument("--expires-in", type=int, default=3600)
    ap.add_argument("--rotate", action="store_true")
    ap.add_argument("--refuse")
    ap.add_argument("--deny", action="store_true")
    ap.add_argument("--delay", type=float, default=0)
    args = ap.parse_args()

    cert, key = make_certificates(args.dir)
    # Threads: a client may hold a kept-alive connection while another one asks for a token.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(State(args)))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
