# traceback: format_exception and print_exception against the runtime's own exception printer.
# File names are shown as FILE, so that the text does not depend on how the program was loaded.
import io
import traceback


def norm(text):
    out = []
    for line in text.split('\n'):
        if line.startswith('  File "'):
            line = '  File "FILE"' + line[line.index('"', 8) + 1:]
        out.append(line)
    return '\n'.join(out)


def fmt(*args, **kwargs):
    return repr(norm(traceback.format_exception(*args, **kwargs)[0]))


def printed(*args, **kwargs):
    out = io.StringIO()
    traceback.print_exception(*args, file=out, **kwargs)
    return repr(norm(out.getvalue()))


def inner():
    raise ValueError('inner failed')


def middle():
    inner()


def outer():
    middle()


def caught(f):
    try:
        f()
    except Exception as e:
        return e


def err(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        return type(e).__name__ + ' ' + str(e)
    return 'no error ' + repr(r)


e = caught(outer)
text = traceback.format_exception(e)
print('format_exception', type(text).__name__, len(text), text[0].endswith('\n'))
print(repr(norm(text[0])))
for limit in (None, 0, 1, 2, -1, -2, 10, -10):
    print('limit', limit, fmt(e, limit=limit))
print('tb=None', fmt(e, tb=None))
print('tb given', fmt(e, e, e.__traceback__))
print('tb given, limit=0', fmt(e, tb=e.__traceback__, limit=0))
print('tb given, limit=1', fmt(e, tb=e.__traceback__, limit=1))
print('value wins over exc', fmt(None, ValueError('v')))
print('tb of the wrong type', err(traceback.format_exception, e, tb=5))
print('not an exception', err(traceback.format_exception, 5))
print('exception class', err(traceback.format_exception, ValueError))
print('file for format', err(traceback.format_exception, e, file=None))
print('no arguments', err(traceback.format_exception))

# The exception's own traceback, cause and context are back afterwards.
before = traceback.format_exception(e)[0]
traceback.format_exception(e, tb=None, chain=False)
print('traceback kept', traceback.format_exception(e)[0] == before)

# Chains.
def chained():
    try:
        inner()
    except ValueError as first:
        raise KeyError('second') from first


def context():
    try:
        inner()
    except ValueError:
        raise KeyError('during')


for f in (chained, context):
    c = caught(f)
    print(f.__name__, fmt(c))
    print(f.__name__, 'chain=False', fmt(c, chain=False))
    print(f.__name__, 'print chain=False', printed(c, chain=False))
    print(f.__name__, 'chain kept', traceback.format_exception(c)[0].count('Traceback'))

# print_exception (to the console in the board tests): to a stream, positionally, and to what
# cannot be written.
print('print', printed(e))
print('print limit=0', printed(e, limit=0))
print('print tb given, limit=0', printed(e, tb=e.__traceback__, limit=0))
print('print limit=-2', printed(e, limit=-2))
print('value None', err(traceback.print_exception, e, None, None))
out = io.StringIO()
print('to a stream', traceback.print_exception(e, file=out), out.getvalue() == traceback.format_exception(e)[0])
out = io.StringIO()
traceback.print_exception(e, e, e.__traceback__, -1, out, True)
print('positional file', repr(norm(out.getvalue())))
print('file without write', err(traceback.print_exception, e, file=5))
print('exception without traceback', fmt(ValueError(1, 2)))
print('OSError', fmt(OSError(2)))
print(sorted(k for k in dir(traceback) if not k.startswith('_')))
