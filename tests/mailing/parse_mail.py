"""Reads one delivered message with python's email package and prints what the tests check,
as JSON: header names in order, decoded addresses and subject, and the part tree."""
import email
import email.policy
import hashlib
import json
import sys


def part_info(part):
    info = {
        "type": part.get_content_type(),
        "params": {k: v for k, v in part["content-type"].params.items()} if part["content-type"] else {},
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "cte": part.get("content-transfer-encoding"),
        "cid": part.get("content-id"),
        "location": part.get("content-location"),
    }
    if part.is_multipart():
        info["parts"] = [part_info(p) for p in part.iter_parts()]
    else:
        payload = part.get_payload(decode=True)
        info["sha256"] = hashlib.sha256(payload).hexdigest()
        info["size"] = len(payload)
        if part.get_content_maintype() == "text":
            info["text"] = payload.decode(part.get_content_charset() or "ascii")
    return info


def addresses(msg, name):
    header = msg[name]
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    result = {
        "header_names": list(msg.keys()),
        "from": addresses(msg, "From"),
        "to": addresses(msg, "To"),
        "cc": addresses(msg, "Cc"),
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "date": msg["Date"].datetime.isoformat() if msg["Date"] is not None else None,
        "message_id": str(msg["Message-ID"]) if msg["Message-ID"] is not None else None,
        "message_id_defects": [type(d).__name__ for d in msg["Message-ID"].defects]
        if msg["Message-ID"] is not None else [],
        "defects": [type(d).__name__ for p in msg.walk() for d in p.defects],
        "bare_lf": b"\n" in raw.replace(b"\r\n", b""),
        "max_line": max(len(line) for line in raw.split(b"\r\n")),
        "root": part_info(msg),
    }
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
