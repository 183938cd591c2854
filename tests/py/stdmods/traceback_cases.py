# traceback: format_exception and print_exception against the runtime's own exception printer.
import io
import traceback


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
print(repr(text[0]))
for limit in (None, 0, 1, 2, -1, -2, 10, -10):
    print('limit', limit, repr(traceback.format_exception(e, limit=limit)[0]))
print('tb=None', repr(traceback.format_exception(e, tb=None)[0]))
print('tb given', repr(traceback.format_exception(e, e, e.__traceback__)[0]))
print('tb given, limit=0', repr(traceback.format_exception(e, tb=e.__traceback__, limit=0)[0]))
print('tb given, limit=1', repr(traceback.format_exception(e, tb=e.__traceback__, limit=1)[0]))
print('value wins over exc', repr(traceback.format_exception(None, ValueError('v'))[0]))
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
    print(f.__name__, repr(traceback.format_exception(c)[0]))
    print(f.__name__, 'chain=False', repr(traceback.format_exception(c, chain=False)[0]))
    print(f.__name__, 'chain kept', traceback.format_exception(c)[0].count('Traceback'))

# print_exception: to the console, to a stream, positionally, and to what cannot be written.
traceback.print_exception(e)
traceback.print_exception(e, limit=0)
traceback.print_exception(e, tb=e.__traceback__, limit=0)
print('value None', err(traceback.print_exception, e, None, None))
out = io.StringIO()
print('to a stream', traceback.print_exception(e, file=out), out.getvalue() == traceback.format_exception(e)[0])
out = io.StringIO()
traceback.print_exception(e, e, e.__traceback__, -1, out, True)
print('positional file', repr(out.getvalue()))
print('file without write', err(traceback.print_exception, e, file=5))
print('exception without traceback', repr(traceback.format_exception(ValueError(1, 2))[0]))
print('OSError', repr(traceback.format_exception(OSError(2))[0]))
print(sorted(k for k in dir(traceback) if not k.startswith('_')))
