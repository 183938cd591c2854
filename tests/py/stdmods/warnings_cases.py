# warnings: the filter actions, categories and errors.
import warnings


def err(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        return type(e).__name__ + ' ' + repr(e.args)
    return 'no error ' + repr(r)


class MyWarning(Warning):
    pass


warnings.warn('printed by default')
warnings.warn('printed again, no once-only bookkeeping')
warnings.warn('a future warning', FutureWarning)
warnings.warn('a subclass', category=MyWarning)
warnings.warn('percent %s %d stays')
print('ValueError category', err(warnings.warn, 'x', ValueError))
print('instance as category', err(warnings.warn, 'x', Warning('y')))
print('int category', err(warnings.warn, 'x', 5))
print('message not a str', err(warnings.warn, 5))
print("simplefilter('default')", err(warnings.simplefilter, 'default'))
print("simplefilter('once')", err(warnings.simplefilter, 'once'))
print('simplefilter(1)', err(warnings.simplefilter, 1))
warnings.simplefilter('error')
print('error', err(warnings.warn, 'x'))
print('error subclass', err(warnings.warn, 'y', MyWarning))
try:
    warnings.warn('z', FutureWarning)
except FutureWarning as w:
    print('caught', type(w).__name__, w)
warnings.simplefilter('ignore')
warnings.warn('not printed')
print('ignore', err(warnings.warn, 'x', MyWarning))
warnings.simplefilter('always')
warnings.warn('printed under always')
print(sorted(k for k in dir(warnings) if not k.startswith('_')))
