# json: dumps and loads of a 20 KB document (objects, arrays, strings with escapes, ints, floats,
# booleans and nulls), repeated; the result is checked by loading back and comparing.
import json


def make_doc():
    items = []
    for i in range(118):
        items.append({
            "id": i,
            "name": "sensor-%d" % i,
            "label": "Line \"%d\"\tok" % (i * 7),
            "value": i * 0.25 - 3.5,
            "active": i % 3 == 0,
            "owner": None if i % 5 else "lab",
            "tags": ["t%d" % (i % 4), "room", "é"],
            "samples": [i, i * 2, i * 3, -i],
        })
    return {"version": 3, "source": "board", "items": items}


def run(rounds):
    doc = make_doc()
    text = json.dumps(doc)
    total = 0
    for _ in range(rounds):
        text = json.dumps(doc)
        back = json.loads(text)
        total += len(back["items"]) + back["items"][-1]["samples"][2]
    return len(text), total, json.loads(text) == doc


size, total, same = run(100)
if 19000 <= size <= 22000 and total == 100 * (118 + 351) and same:
    print("json_doc ok", size)
else:
    print("json_doc wrong", size, total, same)
