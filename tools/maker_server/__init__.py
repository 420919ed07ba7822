"""The local maker server: plays the maker's servers on loopback.

A threaded HTTP/1.1 server (standard library only) with routing, byte
ranges, request echo, per-request fault switches and a request log per
namespace, and origins: more ports of the same server, each with faults of
its own, that play a download server and its mirrors (origins.py). Route
modules under ``routes/`` register what each server of the maker offers;
see README.md.
"""
