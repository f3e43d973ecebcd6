#!/usr/bin/python3
"""Minimal agent-service client for the benchmarks.

Connects, sends one query, writes the answer text without any rendering and
leaves on "complete" (or "terminated"), saying "terminate" first as mirvel does.

    peer.py WS_URL TOKEN USER_ID QUERY
"""
import asyncio
import json
import sys
import urllib.parse

import websockets

TERMINAL_TYPES = {"complete", "terminated"}


async def run(base_url: str, token: str, user_id: str, query: str) -> int:
    params = urllib.parse.urlencode({"userToken": token, "user_id": user_id})
    out = sys.stdout
    content = None
    async with websockets.connect(f"{base_url}?{params}", ping_interval=None, max_size=None) as ws:
        await ws.send(json.dumps({"type": "query", "query": query, "user_id": user_id, "attachments": []},
                                 ensure_ascii=False))
        async for frame in ws:
            msg = json.loads(frame)
            kind = msg.get("type") if isinstance(msg, dict) else None
            if kind == "answer":
                if isinstance(msg.get("delta"), str):
                    out.write(msg["delta"])
                elif isinstance(msg.get("content"), str):
                    content = msg["content"]
            elif kind in TERMINAL_TYPES:
                break
        await ws.send(json.dumps({"type": "terminate"}))
    if content is not None:
        out.write(content)
    out.write("\n")
    out.flush()
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: peer.py WS_URL TOKEN USER_ID QUERY")
    sys.exit(asyncio.run(run(*sys.argv[1:5])))
