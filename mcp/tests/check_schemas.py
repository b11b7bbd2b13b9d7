"""Checks every tool's inputSchema in the golden tool list against the JSON Schema 2020-12
meta-schema, and that each schema accepts a call the server accepts and refuses one it
refuses. Run with /usr/bin/python3 (Debian's python3-jsonschema)."""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator

# One call each schema must accept and one it must refuse, by tool.
SAMPLES = {
    "add_fact": ({"claim": "c", "source_ref": "s", "title": None}, {"claim": "c"}),
    "append_to_note": ({"id": "memory/a.md", "content": "x"}, {"id": 1, "content": "x"}),
    "deprecate_decision": ({"id": "d", "reason": "r"}, {"id": "d"}),
    "get_note": ({"id": ""}, {}),
    "list_recent": ({}, {"k": -1}),
    "record_decision": (
        {"title": "t", "context": "", "decision": "d", "consequences": ""},
        {"title": "t", "decision": "d"},
    ),
    "related": ({"id": "x"}, {"id": None}),
    "retire_fact": ({"id": "f", "reason": ""}, {"reason": "r"}),
    "revalidate_fact": ({"id": "f", "still_true": True, "evidence": "e"},
                        {"id": "f", "still_true": "true", "evidence": "e"}),
    "search_memory": ({"query": "q", "k": None, "min_relevance": 1}, {"query": "q", "k": 2.5}),
    "wake_up": ({"k": 3}, {"k": "3"}),
    "write_memory": ({"content": "c", "tags": [], "importance": -4}, {"content": "c", "tags": "a"}),
}


def main() -> int:
    golden = pathlib.Path(sys.argv[1])
    tools = json.loads(golden.read_text(encoding="utf-8"))
    passed = failed = 0
    for tool in tools:
        name = tool["name"]
        schema = tool["inputSchema"]
        problems = []
        try:
            Draft202012Validator.check_schema(schema)
            good, bad = SAMPLES[name]
            validator = Draft202012Validator(schema)
            if not validator.is_valid(good):
                problems.append(f"refuses {good}")
            if validator.is_valid(bad):
                problems.append(f"accepts {bad}")
        except Exception as e:  # noqa: BLE001 - every failure is reported per tool
            problems.append(str(e))
        if problems:
            failed += 1
            print(f"FAIL {name}: {'; '.join(problems)}")
        else:
            passed += 1
            print(f"ok   {name}")
    if len(tools) != len(SAMPLES):
        failed += 1
        print(f"FAIL expected {len(SAMPLES)} tools, found {len(tools)}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
