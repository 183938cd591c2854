-- Five-body planetary simulation, the same steps and checks as bench/py/nbody.py.
local PI = 3.14159265358979323
local SOLAR_MASS = 4 * PI * PI
local DAYS = 365.24

local bs = {
  {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS},
  {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
   1.66007664274403694e-03 * DAYS, 7.69901118419740425e-03 * DAYS, -6.90460016972063023e-05 * DAYS,
   9.54791938424326609e-04 * SOLAR_MASS},
  {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
   -2.76742510726862411e-03 * DAYS, 4.99852801234917238e-03 * DAYS, 2.30417297573763929e-05 * DAYS,
   2.85885980666130812e-04 * SOLAR_MASS},
  {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
   2.96460137564761618e-03 * DAYS, 2.37847173959480950e-03 * DAYS, -2.96589568540237556e-05 * DAYS,
   4.36624404335156298e-05 * SOLAR_MASS},
  {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
   2.68067772490389322e-03 * DAYS, 1.62824170038242295e-03 * DAYS, -9.51592254519715870e-05 * DAYS,
   5.15138902046611451e-05 * SOLAR_MASS},
}

local function offset_momentum()
  local px, py, pz = 0.0, 0.0, 0.0
  for _, b in ipairs(bs) do
    px = px + b[4] * b[7]; py = py + b[5] * b[7]; pz = pz + b[6] * b[7]
  end
  local sun = bs[1]
  sun[4] = -px / SOLAR_MASS; sun[5] = -py / SOLAR_MASS; sun[6] = -pz / SOLAR_MASS
end

local function energy()
  local e = 0.0
  local n = #bs
  for i = 1, n do
    local b = bs[i]
    e = e + 0.5 * b[7] * (b[4] * b[4] + b[5] * b[5] + b[6] * b[6])
    for j = i + 1, n do
      local c = bs[j]
      local dx, dy, dz = b[1] - c[1], b[2] - c[2], b[3] - c[3]
      e = e - b[7] * c[7] / (dx * dx + dy * dy + dz * dz) ^ 0.5
    end
  end
  return e
end

local function advance(dt, steps)
  local pairs_ = {}
  for i = 1, #bs do
    for j = i + 1, #bs do pairs_[#pairs_ + 1] = {bs[i], bs[j]} end
  end
  for _ = 1, steps do
    for _, p in ipairs(pairs_) do
      local b, c = p[1], p[2]
      local dx, dy, dz = b[1] - c[1], b[2] - c[2], b[3] - c[3]
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * d2 ^ 0.5)
      local bm, cm = b[7] * mag, c[7] * mag
      b[4] = b[4] - dx * cm; b[5] = b[5] - dy * cm; b[6] = b[6] - dz * cm
      c[4] = c[4] + dx * bm; c[5] = c[5] + dy * bm; c[6] = c[6] + dz * bm
    end
    for _, b in ipairs(bs) do
      b[1] = b[1] + dt * b[4]; b[2] = b[2] + dt * b[5]; b[3] = b[3] + dt * b[6]
    end
  end
end

offset_momentum()
local e0 = energy()
advance(0.01, 40000)
local e1 = energy()
assert(math.abs(e0 - -0.169075164) < 1e-8, e0)
assert(math.abs(e1 - -0.169052405) < 1e-8, e1)
print(string.format("nbody ok %.9f %.9f", e0, e1))
