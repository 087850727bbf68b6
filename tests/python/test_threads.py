"""Designs in several Python threads at once (the GIL is released while they run) give the
results each gives alone."""

import threading

import numpy as np

import wedgeopt

REQUESTS = [dict(R=0.03, quad=30, iters=8), dict(R=0.025, dipole=0.3, wedges=12, iters=8)]


def fingerprint(design):
    return ([(tuple(b.remanence), b.vertices.tobytes()) for b in design.magnet.blocks],
            [(i.error, i.area, i.damping, i.evaluations) for i in design.summary.history],
            design.harmonics.normal.tobytes(), design.harmonics.skew.tobytes())


def test_two_designs_in_two_threads_equal_the_designs_alone():
    alone = [fingerprint(wedgeopt.design(**request, threads=1)) for request in REQUESTS]
    together = [None] * len(REQUESTS)
    errors = []
    start = threading.Barrier(len(REQUESTS))

    def run(index):
        try:
            start.wait()
            together[index] = fingerprint(wedgeopt.design(**REQUESTS[index], threads=1))
        except Exception as error:  # reported below, on the test's thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(REQUESTS))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert together == alone


def test_field_maps_in_threads_while_a_design_runs():
    magnet = wedgeopt.design(R=0.03, quad=30, iters=3).magnet
    x, y = np.meshgrid(np.linspace(-0.015, 0.015, 40), np.linspace(-0.015, 0.015, 40))
    reference = magnet.field(x, y)
    maps = []
    threads = [threading.Thread(target=lambda: maps.append(magnet.field(x, y))) for _ in range(3)]
    threads.append(threading.Thread(target=lambda: wedgeopt.design(R=0.02, quad=20, iters=3)))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(maps) == 3
    for bx, by in maps:
        assert np.array_equal(bx, reference[0]) and np.array_equal(by, reference[1])


def test_progress_lines_arrive_while_the_design_runs_and_its_error_comes_back():
    lines = []
    design = wedgeopt.design(R=0.03, quad=30, iters=3, progress=lines.append)
    assert lines == design.messages and len(lines) == 4 and lines[0].startswith("Designing")

    def failing(line):
        raise KeyError("stop")

    try:
        wedgeopt.design(R=0.03, quad=30, iters=2, progress=failing)
    except KeyError as error:
        assert error.args == ("stop",)
    else:
        raise AssertionError("the progress callback's error was lost")
