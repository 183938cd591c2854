# The uncaught traceback of raise ... from e with a user exception class names the cause.
class AppError(Exception):
    pass


try:
    raise ValueError("low")
except ValueError as e:
    raise AppError("high") from e
