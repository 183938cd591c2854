# Operating-system task scheduler simulation with a class hierarchy of tasks and packets.
I_IDLE, I_WORK, I_HANDLERA, I_HANDLERB, I_DEVA, I_DEVB = 1, 2, 3, 4, 5, 6
K_DEV, K_WORK = 1000, 1001
BUFSIZE = 4


class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0
        self.data = [0] * BUFSIZE

    def append_to(self, lst):
        self.link = None
        if lst is None:
            return self
        p = lst
        while p.link is not None:
            p = p.link
        p.link = self
        return lst


class Task:
    def __init__(self, sched, ident, prio, wkq, state_pkt, state_wait, state_hold):
        self.sched = sched
        self.ident = ident
        self.prio = prio
        self.wkq = wkq
        self.pkt_pending = state_pkt
        self.waiting = state_wait
        self.holding = state_hold
        self.link = sched.tasks
        sched.tasks = self
        sched.table[ident] = self

    def is_held_or_waiting(self):
        return self.holding or (not self.pkt_pending and self.waiting)

    def wait_task(self):
        self.waiting = True
        return self

    def hold_self(self):
        self.sched.hold_count += 1
        self.holding = True
        return self.link

    def release(self, ident):
        t = self.sched.table[ident]
        t.holding = False
        if t.prio > self.prio:
            return t
        return self

    def qpkt(self, pkt):
        t = self.sched.table[pkt.ident]
        self.sched.qpkt_count += 1
        pkt.link = None
        pkt.ident = self.ident
        if t.wkq is None:
            t.wkq = pkt
            t.pkt_pending = True
            if t.prio > self.prio:
                return t
        else:
            t.wkq = pkt.append_to(t.wkq)
        return self

    def take_packet(self):
        pkt = self.wkq
        self.wkq = pkt.link
        self.pkt_pending = self.wkq is not None
        self.waiting = False
        return pkt


class IdleTask(Task):
    def __init__(self, sched, ident, prio, count):
        Task.__init__(self, sched, ident, prio, None, False, False, False)
        self.v1 = 1
        self.count = count

    def run(self, pkt):
        self.count -= 1
        if self.count == 0:
            return self.hold_self()
        if self.v1 & 1 == 0:
            self.v1 = self.v1 >> 1
            return self.release(I_DEVA)
        self.v1 = (self.v1 >> 1) ^ 0xD008
        return self.release(I_DEVB)


class WorkTask(Task):
    def __init__(self, sched, ident, prio, wkq):
        Task.__init__(self, sched, ident, prio, wkq, True, False, False)
        self.dest = I_HANDLERA
        self.count = 0

    def run(self, pkt):
        if pkt is None:
            return self.wait_task()
        self.dest = I_HANDLERB if self.dest == I_HANDLERA else I_HANDLERA
        pkt.ident = self.dest
        pkt.datum = 0
        for i in range(BUFSIZE):
            self.count += 1
            if self.count > 26:
                self.count = 1
            pkt.data[i] = 64 + self.count
        return self.qpkt(pkt)


class HandlerTask(Task):
    def __init__(self, sched, ident, prio, wkq):
        Task.__init__(self, sched, ident, prio, wkq, True, False, False)
        self.work_in = None
        self.dev_in = None

    def run(self, pkt):
        if pkt is not None:
            if pkt.kind == K_WORK:
                self.work_in = pkt.append_to(self.work_in)
            else:
                self.dev_in = pkt.append_to(self.dev_in)
        if self.work_in is not None:
            w = self.work_in
            count = w.datum
            if count < BUFSIZE:
                if self.dev_in is not None:
                    d = self.dev_in
                    self.dev_in = d.link
                    d.datum = w.data[count]
                    w.datum = count + 1
                    return self.qpkt(d)
            else:
                self.work_in = w.link
                return self.qpkt(w)
        return self.wait_task()


class DeviceTask(Task):
    def __init__(self, sched, ident, prio):
        Task.__init__(self, sched, ident, prio, None, False, False, False)
        self.pending = None

    def run(self, pkt):
        if pkt is None:
            if self.pending is None:
                return self.wait_task()
            p = self.pending
            self.pending = None
            return self.qpkt(p)
        self.pending = pkt
        return self.hold_self()


class Scheduler:
    def __init__(self):
        self.tasks = None
        self.table = [None] * 7
        self.hold_count = 0
        self.qpkt_count = 0

    def schedule(self):
        t = self.tasks
        while t is not None:
            if t.is_held_or_waiting():
                t = t.link
            else:
                pkt = t.take_packet() if t.pkt_pending else None
                t = t.run(pkt)


def run_once(count):
    s = Scheduler()
    IdleTask(s, I_IDLE, 0, count)
    wkq = Packet(None, 0, K_WORK)
    wkq = Packet(wkq, 0, K_WORK)
    WorkTask(s, I_WORK, 1000, wkq)
    wkq = Packet(None, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    HandlerTask(s, I_HANDLERA, 2000, wkq)
    wkq = Packet(None, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    HandlerTask(s, I_HANDLERB, 3000, wkq)
    DeviceTask(s, I_DEVA, 4000)
    DeviceTask(s, I_DEVB, 5000)
    s.schedule()
    return s.qpkt_count, s.hold_count


for _ in range(6):
    result = run_once(10000)
assert result == (22560, 9027), result
print("richards ok", result)
