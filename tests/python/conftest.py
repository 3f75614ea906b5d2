"""Shared fixtures of the vxbus tests: the C codec oracle and the sample logs."""
import json
import os
import pathlib
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent


class CodecOracle:
    """The C codec's answers, through the codec_oracle helper (one process per batch)."""

    def __init__(self, program):
        self.program = program

    def ask(self, requests):
        result = subprocess.run([self.program], input="\n".join(requests) + "\n", capture_output=True,
                                text=True, check=True)
        answers = [json.loads(line) for line in result.stdout.splitlines()]
        assert len(answers) == len(requests)
        return answers

    def decode(self, cases):
        """cases: [(frame_id, payload bytes)] -> [(name, raw dict, physical dict)]"""
        answers = self.ask([f"decode {frame_id:x} {payload.hex()}" for frame_id, payload in cases])
        return [(a["message"], a["raw"], a["physical"]) for a in answers]

    def encode(self, cases):
        """cases: [(message name, {signal: physical})] -> [payload bytes]"""
        requests = [" ".join(["encode", name] + [f"{signal}={float(value).hex()}" for signal, value in values.items()])
                    for name, values in cases]
        return [bytes.fromhex(a["payload"]) for a in self.ask(requests)]


@pytest.fixture(scope="session")
def oracle():
    program = os.environ.get("VXBUS_CODEC_ORACLE")
    if not program:
        pytest.fail("VXBUS_CODEC_ORACLE is not set (run the tests through ctest)")
    return CodecOracle(program)


@pytest.fixture(scope="session")
def fixtures_dir():
    return HERE / "fixtures"
