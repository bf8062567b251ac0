"""quelmar.transform and quelmar.transform_texts: the window's arithmetic on
numbers and on texts."""

import numpy as np
import pytest

import quelmar
from quelmar import _core

WORKED_INPUTS = ("16.5", "15.2", "14.7", "14.5", "0.05", "0.02", "0.02", "0.03")
WORKED_TEXTS = dict(zip(quelmar.COLUMN_NAMES, (
    "15.750", "15.605", "14.895", "14.490", "14.080", "0.145", "0.710", "0.405", "0.410",
    "0.091", "0.039", "0.042", "0.066", "0.116", "0.053", "0.041", "0.024", "0.050")))


def bits(array):
    return np.asarray(array, dtype=np.float32).view(np.uint32)


def test_worked_star_as_texts_and_as_numbers():
    message, texts = quelmar.transform_texts(*WORKED_INPUTS)
    assert message == "Completed"
    assert texts == WORKED_TEXTS

    result = quelmar.transform(*(float(text) for text in WORKED_INPUTS))
    assert result.status == "Completed"
    assert set(result) == set(quelmar.COLUMN_NAMES) | {"status"}
    for name in quelmar.COLUMN_NAMES:
        assert isinstance(result[name], np.float32)  # a scalar in, scalars out
        assert _core.format_three_decimals(float(result[name])) == WORKED_TEXTS[name]


def test_texts_after_an_error_and_for_absent_uncertainties():
    assert quelmar.transform_texts("16.5", "", "14.7", "14.5") == (
        "Error with g'", dict.fromkeys(quelmar.COLUMN_NAMES))
    assert quelmar.transform_texts("16,5", "15.2", "14.7", "14.5")[0] == "Error with u'"
    message, texts = quelmar.transform_texts(*WORKED_INPUTS[:4])
    assert message == "Completed"
    assert [texts[name] for name in quelmar.COLUMN_NAMES[9:]] == [" "] * 9
    with pytest.raises(TypeError, match="g"):
        quelmar.transform_texts("16.5", 15.2, "14.7", "14.5")


def test_numbers_equal_the_window_texts_on_random_stars():
    # The value path and the text path agree: each float32 typed with all
    # its digits gives, through the window's Transform, the texts of the
    # values that quelmar.transform returns.
    rng = np.random.default_rng(2002)
    n = 3000
    mags = rng.uniform(-1, 31, size=(4, n)).astype(np.float32)
    sigmas = rng.uniform(-0.1, 1.1, size=(4, n)).astype(np.float32)
    sigmas[rng.random((4, n)) < 0.2] = np.nan
    result = quelmar.transform(*mags, *sigmas)
    for row in range(n):
        texts = [repr(float(v)) if not np.isnan(v) else "" for v in (*mags[:, row], *sigmas[:, row])]
        message, expected = quelmar.transform_texts(*texts)
        assert result.status[row] == message
        for name in quelmar.COLUMN_NAMES:
            value = result[name][row]
            if expected[name] is None or expected[name] == " ":
                assert np.isnan(value), (row, name)
            else:
                assert _core.format_three_decimals(float(value)) == expected[name], (row, name)


@pytest.mark.parametrize("case, kwargs, available", [
    ("none given", {}, set()),
    ("u' and g' only", {"du": 0.05, "dg": 0.02}, {"dU-B"}),
    ("no u'", {"dg": 0.02, "dr": 0.02, "di": 0.03},
     {"dB", "dV", "dRc", "dIc", "dB-V", "dV-Rc", "dRc-Ic"}),
    ("NaN, 0 and 1 are not given", {"du": np.nan, "dg": 0.0, "dr": 1.0, "di": 0.03}, set()),
    ("all four", {"du": 0.05, "dg": 0.02, "dr": 0.02, "di": 0.03},
     {name for name in quelmar.COLUMN_NAMES if name.startswith("d")}),
])
def test_an_uncertainty_is_nan_unless_the_given_ones_allow_it(case, kwargs, available):
    result = quelmar.transform(16.5, 15.2, 14.7, 14.5, **kwargs)
    for name in quelmar.COLUMN_NAMES[9:]:
        assert np.isnan(result[name]) == (name not in available), (case, name)


def test_a_rejected_star_is_nan_throughout_and_named():
    result = quelmar.transform([16.5, 0, 16.5, 16.5, np.nan], 15.2, [14.7, 14.7, 30, 14.7, 14.7],
                               [14.5, 14.5, 14.5, -1, 14.5], 0.05, 0.02, 0.02, 0.03)
    assert list(result.status) == ["Completed", "Error with u'", "Error with r'",
                                   "Error with i'", "Error with u'"]
    assert list(result.status_code) == [0, 1, 3, 4, 1]
    for name in quelmar.COLUMN_NAMES:
        assert not np.isnan(result[name][0])
        assert np.isnan(result[name][1:]).all(), name


def test_inputs_broadcast_and_keep_their_shape():
    result = quelmar.transform(np.full((3, 1), 16.5), [15.2, 15.3, 15.4, 15.5], 14.7, 14.5)
    assert result.U.shape == (3, 4) and result.status.shape == (3, 4)
    assert (bits(result.B[2]) == bits(quelmar.transform(16.5, [15.2, 15.3, 15.4, 15.5],
                                                        14.7, 14.5).B)).all()
    with pytest.raises(ValueError, match="^r: shape"):
        quelmar.transform([16.5] * 3, 15.2, [14.7] * 4, 14.5)


def test_every_real_dtype_is_stored_as_the_window_stores_a_number():
    # A float64 is rounded to the nearest single, exactly as the typed text.
    typed = quelmar.transform(16.5000004, 15.2, 14.7, 14.5).U
    window = quelmar.transform_texts("16.5000004", "15.2", "14.7", "14.5")[1]["U"]
    assert _core.format_three_decimals(float(typed)) == window
    reference = quelmar.transform(np.float32(17), 15.2, 14.7, 14.5)
    for value in (17, np.int16(17), np.float16(17), np.longdouble(17), [17], np.array([17], object)):
        got = quelmar.transform(value, 15.2, 14.7, 14.5).U
        assert bits(got).reshape(-1)[0] == bits(reference.U), type(value)
    assert quelmar.transform(1e39, 15.2, 14.7, 14.5).status == "Error with u'"
    with_none = quelmar.transform([16.5, None], 15.2, 14.7, 14.5)
    assert list(with_none.status) == ["Completed", "Error with u'"]


@pytest.mark.parametrize("bad, error, match", [
    (["16.5"], TypeError, "^u: expected real numbers"),
    ([1 + 2j], TypeError, "^u: expected real numbers"),
    (np.array(["2020-01-01"], dtype="datetime64[D]"), TypeError, "^u: expected real numbers"),
])
def test_bad_input_is_a_clear_exception(bad, error, match):
    with pytest.raises(error, match=match):
        quelmar.transform(bad, 15.2, 14.7, 14.5)


def test_threads_change_no_bit():
    rng = np.random.default_rng(7)
    n = 300_000
    args = [rng.uniform(10, 25, n) for _ in range(4)] + [rng.uniform(0, 0.2, n) for _ in range(4)]
    one = quelmar.transform(*args, threads=1)
    many = quelmar.transform(*args, threads=6)
    for name in quelmar.COLUMN_NAMES:
        assert (bits(one[name]) == bits(many[name])).all(), name
    assert (one.status == many.status).all()
    with pytest.raises(ValueError, match="threads"):
        quelmar.transform(16.5, 15.2, 14.7, 14.5, threads=0)
