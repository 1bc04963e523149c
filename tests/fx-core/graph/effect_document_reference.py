# Reads an effect document from standard input with the json module and
# prints what it holds, one fact per line, in document order:
#   D <schema_version> <output>
#   N <id>
#   K <kind name> [<payload field> <payload value>]
#   P <parameter key> <value>
#   C <source> <gain>
# Numbers that the json module reads as floats are printed in hexadecimal so
# that nothing is lost on the way back.
import json
import sys


def number(v):
    if isinstance(v, bool):
        raise SystemExit("boolean where a number belongs")
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return v.hex()
    raise SystemExit("not a number: %r" % (v,))


def main():
    doc = json.loads(sys.stdin.read())
    if list(doc.keys()) != ["schema_version", "nodes", "output"]:
        raise SystemExit("document members: %r" % (list(doc.keys()),))
    print("D", number(doc["schema_version"]), number(doc["output"]))
    for node in doc["nodes"]:
        if list(node.keys()) != ["id", "kind", "parameters", "inputs"]:
            raise SystemExit("node members: %r" % (list(node.keys()),))
        print("N", number(node["id"]))
        kind = node["kind"]
        if isinstance(kind, str):
            print("K", kind)
        else:
            (name, payload), = kind.items()
            (field, value), = payload.items()
            print("K", name, field, value if isinstance(value, str) else number(value))
        for key, value in node["parameters"].items():
            print("P", key, number(value))
        for connection in node["inputs"]:
            if list(connection.keys()) != ["source", "gain"]:
                raise SystemExit("connection members: %r" % (list(connection.keys()),))
            print("C", number(connection["source"]), number(connection["gain"]))


main()
