# raise ... from ... sets the cause and suppresses the context, for user exception classes too.
class AppError(Exception):
    pass


class Deeper(AppError):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code


def show(e):
    return type(e).__name__ + str(e.args)


for cls, args in [(ValueError, ("v",)), (AppError, ("v",)), (Deeper, ("v", 7))]:
    try:
        try:
            raise KeyError("k")
        except KeyError as e:
            raise cls(*args) from e
    except Exception as x:
        print(cls.__name__, x.__suppress_context__, show(x.__cause__), show(x.__context__))
    try:
        try:
            raise KeyError("k")
        except KeyError:
            raise cls(*args) from None
    except Exception as x:
        print(cls.__name__, "from None", x.__suppress_context__, x.__cause__, show(x.__context__))
    try:
        raise cls(*args) from AppError("c")
    except Exception as x:
        print(cls.__name__, "no handler", x.__suppress_context__, show(x.__cause__), x.__context__)
