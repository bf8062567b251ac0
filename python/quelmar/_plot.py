"""Result.plot: the two panels quelmar-batch --plot draws (V against B-V,
bright stars at the top; U-B against B-V, U-B increasing downward), drawn
with matplotlib from the engine's own counts of the completed stars."""

import numpy as np

from . import _core


def _edges(axis):
    """The edges of an axis's bins in mag (the counts' own thousandths)."""
    return (axis["first"] + axis["width"] * np.arange(axis["bins"] + 1)) / 1000


def _shown_in_notebooks():
    """In IPython, a Figure returned to the prompt is shown as a PNG, as
    pyplot's inline backend would show it, unless a format is set for it."""
    try:
        from IPython import get_ipython
    except ImportError:
        return
    shell = get_ipython()
    if shell is None:
        return
    from IPython.core.pylabtools import print_figure
    from matplotlib.figure import Figure

    formatter = shell.display_formatter.formatters["image/png"]
    try:
        formatter.lookup_by_type(Figure)
    except KeyError:
        formatter.for_type(Figure, lambda figure: print_figure(figure, "png", bbox_inches="tight"))


def plot_stars(bv, v, ub, codes, title, ax=None):
    """Draws the panels of the completed stars (codes 0) on two Axes (a new
    Figure when ax is None); returns the Figure."""
    from matplotlib.colors import LogNorm
    from matplotlib.figure import Figure

    diagram = _core.hess_panels(*(np.ascontiguousarray(np.ravel(c), np.float32)
                                  for c in (bv, v, ub)), np.ascontiguousarray(np.ravel(codes)))
    if ax is None:
        # Not pyplot's: a notebook shows the returned figure once, and no
        # figure is left open in a script.
        _shown_in_notebooks()
        figure = Figure(figsize=(11, 5.6), layout="constrained")
        axes = figure.subplots(1, 2)
    else:
        axes = list(ax)
        if len(axes) != 2:
            raise ValueError(f"ax: two Axes are needed (V and U-B panels), got {len(axes)}")
        figure = axes[0].figure
    norm = LogNorm(1, diagram["scale_top"])
    stars = diagram["stars"]
    for axes_, panel in zip(axes, diagram["panels"]):
        counts = np.ma.masked_equal(panel["counts"], 0)  # no star: left blank
        x, y = _edges(panel["x"]), _edges(panel["y"])
        image = axes_.pcolormesh(x, y, counts, cmap="viridis", norm=norm)
        axes_.set_xlim(x[0], x[-1])
        axes_.set_ylim(y[-1], y[0])  # increasing downward: bright stars at the top
        axes_.set_xlabel(panel["x"]["name"])
        axes_.set_ylabel(panel["y"]["name"])
        axes_.set_title(f"{panel['outside']:,} of {stars:,} stars outside these axes",
                        fontsize="small")
    figure.colorbar(image, ax=axes, label="stars per bin")
    heading = title + ("" if stars else " (no completed star: nothing to draw)")
    figure.suptitle(heading)
    return figure
