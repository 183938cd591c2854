# Dictionary and attribute heavy code: an inventory of objects updated through method calls.
class Item:
    def __init__(self, name, price, qty):
        self.name = name
        self.price = price
        self.qty = qty

    def value(self):
        return self.price * self.qty

    def restock(self, n):
        self.qty += n
        return self.qty


class Inventory:
    def __init__(self):
        self.items = {}
        self.log = {}

    def add(self, name, price, qty):
        self.items[name] = Item(name, price, qty)

    def sell(self, name, n):
        item = self.items.get(name)
        if item is None or item.qty < n:
            self.log["miss"] = self.log.get("miss", 0) + 1
            return 0
        item.qty -= n
        self.log[name] = self.log.get(name, 0) + n
        return item.price * n

    def total(self):
        t = 0
        for item in self.items.values():
            t += item.value()
        return t


def run(rounds):
    inv = Inventory()
    names = ["p%d" % i for i in range(200)]
    for i, nm in enumerate(names):
        inv.add(nm, i % 17 + 1, i % 5)
    income = 0
    for r in range(rounds):
        nm = names[(r * 7) % 200]
        income += inv.sell(nm, 1 + r % 3)
        if r % 5 == 0:
            inv.items[names[r % 200]].restock(3)
    counts = {}
    for k, v in inv.log.items():
        counts[v % 4] = counts.get(v % 4, 0) + 1
    return income, inv.total(), inv.log["miss"], sorted(counts.items())


result = run(300000)
assert result == (1062192, 529865, 239768, [(0, 60), (1, 48), (2, 47), (3, 46)]), result
print("dicts_attrs ok", result[:3])
