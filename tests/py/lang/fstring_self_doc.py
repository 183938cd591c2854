# Self-documenting f-string fields: "=" followed only by spaces keeps the text as written.
x = 42
name = "tw"
items = [1, 2]
print(f"{x=}")
print(f"{x = }")
print(f"{x =}")
print(f"{x= }")
print(f"{ x = }")
print(f"{x + 1 = }")
print(f"{x = :5d}|")
print(f"{x=:>4}|")
print(f"{x = !r}")
print(f"{name = !r:>6}")
print(f"{items[0] = } and {len(items)=}")
print(f"{x == 42}", f"{x != 1}", f"{x >= 1 = }", f"{x<=50}")
print(f"{{x = }}")
