-- Many short-lived binary trees beside one long-lived tree, as bench/py/binary_trees.py.
local function make(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {make(depth), make(depth)}
end

local function check(node)
  if node[1] == nil then return 1 end
  return 1 + check(node[1]) + check(node[2])
end

local function run(max_depth, min_depth)
  local stretch = check(make(max_depth + 1))
  local long_lived = make(max_depth)
  local expect = {[4] = 15872, [6] = 16256, [8] = 16352}
  for depth = min_depth, max_depth, 2 do
    local iterations = 1 << (max_depth - depth + min_depth)
    local total = 0
    for _ = 1, iterations do total = total + check(make(depth)) end
    assert(total == expect[depth], depth)
  end
  -- The Python program walks a second, tuple-built tree of the same shape.
  local second = check(make(max_depth))
  assert(stretch == 2047 and check(long_lived) == 1023 and second == 1023)
  return stretch, check(long_lived)
end

local stretch, long_lived
for _ = 1, 8 do stretch, long_lived = run(9, 4) end
print("binary_trees ok", stretch, long_lived)
