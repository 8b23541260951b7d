"""Exceptions and warnings of the tavlo package."""

from typing import NamedTuple

__all__ = ["AnalysisError", "Frame", "ImageNote"]


class Frame(NamedTuple):
    """A place in the analysis that an error passed through.

    Attributes
    ----------
    function : str
        The analysis function.
    line : int
        The line in its source.
    column : int
        The column, or 0 when the place records none.
    """

    function: str
    line: int
    column: int = 0

    def __str__(self):
        where = f"line {self.line}" + (f", column {self.column}" if self.column else "")
        return f"{self.function} ({where})"


class AnalysisError(Exception):
    """The analysis rejected its input or failed while it ran.

    Parameters
    ----------
    identifier : str
        The analysis's identifier of the error, such as
        ``"ZELRT:runTime:WrongSize"``.
    message : str
        What went wrong, as the ``tavlo`` program reports it.
    frames : sequence of Frame
        Where the error was raised, innermost first; empty when the error
        arose before the analysis ran.

    Attributes
    ----------
    identifier, message, frames
        The parameters, ``frames`` as a tuple.

    Examples
    --------
    >>> try:
    ...     tavlo.analyze(np.zeros((100, 100)), np.zeros((100, 100)))
    ... except tavlo.AnalysisError as e:
    ...     print(e.identifier)
    ZELRT:runTime:WrongSize
    """

    def __init__(self, identifier, message, frames=()):
        frames = tuple(Frame(*f) for f in frames)
        super().__init__(identifier, message, frames)
        self.identifier = identifier
        self.message = message
        self.frames = frames

    def __str__(self):
        lines = [f"[{self.identifier}] {self.message}"]
        for k, f in enumerate(self.frames):
            lines.append(("  at " if k == 0 else "  called from ") + str(f))
        return "\n".join(lines)


class ImageNote(UserWarning):
    """What a reader did to an image file's data, e.g. colour turned to grey."""
