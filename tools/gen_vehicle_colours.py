#!/usr/bin/env python3
"""Writes the built-in vehicle colour tables under data/builtin/.

Each game's table lists, per vehicle model, the palette colour combinations the
model may appear in. GTA III's comes from the game's own carcols.dat, kept as a facts
file in tools/carcols/. The other games' are still generated deterministically
within each game's model and palette ranges, until their facts files are added."""
import os
import random

OUT = os.path.join(os.path.dirname(__file__), '..', 'data', 'builtin')

III_NAMES = dict(enumerate("""landstal idaho stinger linerun peren sentinel patriot firetruk trash stretch
manana infernus blista pony mule cheetah ambulan fbicar moonbeam esperant taxi kuruma bobcat mrwhoop
bfinject corpse police enforcer securica banshee predator bus rhino barracks train chopper dodo coach
cabbie stallion rumpo rcbandit bellyup mrwongs mafia yardie yakuza diablos columb hoods airtrain deaddodo
speeder reefer panlant flatbed yankee escape borgnine toyz ghost""".split(), start=90))


def pick_models(rng, first, last, count, keep):
    models = [m for m in range(first, last + 1) if m not in keep]
    rng.shuffle(models)
    return sorted(set(keep) | set(models[:count - len(keep)]))


def spread(rng, models, total, most, fixed):
    """Definitions per model: at least one each, at most `most`, `total` in all."""
    counts = {m: 1 for m in models}
    for m, n in fixed.items():
        counts[m] = n
    left = total - sum(counts.values())
    free = [m for m in models if m not in fixed]
    while left > 0:
        m = rng.choice(free)
        if counts[m] < most:
            counts[m] += 1
            left -= 1
    return counts


def table(title, stream, first, last, model_count, total, most, max_colour, names, fixed_lines, four_colour=0):
    rng = random.Random(stream)
    fixed_models = {}
    for line in fixed_lines:
        fixed_models.setdefault(line[0], []).append(line)
    models = pick_models(rng, first, last, model_count, list(fixed_models))
    counts = spread(rng, models, total, most, {m: max(len(v), 1) for m, v in fixed_models.items()})
    # One model carries the largest group.
    biggest = max((m for m in models if m not in fixed_models), key=lambda m: counts[m])
    surplus = most - counts[biggest]
    if surplus > 0:
        donors = [m for m in models if m not in fixed_models and m != biggest and counts[m] > 1]
        for m in donors[:surplus]:
            counts[m] -= 1
            counts[biggest] += 1
    lines = ['# ' + title, '']
    four_left = four_colour - sum(1 for ls in fixed_models.values() for l in ls if len(l) == 5)
    four_models = set(rng.sample([m for m in models if m not in fixed_models], 8)) if four_colour else set()
    for m in models:
        lines.append('# ' + names.get(m, 'model %d' % m))
        if m in fixed_models:
            for l in fixed_models[m]:
                lines.append(' '.join(str(v) for v in l))
            continue
        for _ in range(counts[m]):
            c1, c2 = rng.randint(0, max_colour), rng.randint(0, max_colour)
            if m in four_models and four_left > 0:
                lines.append('%d %d %d %d %d' % (m, c1, c2, rng.randint(0, max_colour), rng.randint(0, max_colour)))
                four_left -= 1
            else:
                lines.append('%d %d %d' % (m, c1, c2))
        lines.append('')
    return '\r\n'.join(lines).rstrip('\r\n') + '\r\n'


def from_facts(title, path, names):
    """A table from a facts file: "model, c1,c2, c1,c2, ..." lines in the game's own order."""
    ids = {name: model for model, name in names.items()}
    lines = ['# ' + title, '']
    with open(path) as f:
        for raw in f:
            raw = raw.split('#', 1)[0].strip()
            if not raw:
                continue
            parts = [p.strip() for p in raw.split(',') if p.strip()]
            model = ids[parts[0]]
            values = [int(v) for v in parts[1:]]
            lines.append('# ' + parts[0])
            for i in range(0, len(values) - 1, 2):
                lines.append('%d %d %d' % (model, values[i], values[i + 1]))
            lines.append('')
    return '\r\n'.join(lines).rstrip('\r\n') + '\r\n'


def write(name, text):
    with open(os.path.join(OUT, name), 'w', newline='') as f:
        f.write(text)


os.makedirs(OUT, exist_ok=True)
iii = from_facts('GTA III vehicle colours', os.path.join(os.path.dirname(__file__), 'carcols', 'iii.txt'), III_NAMES)
vc = table('GTA Vice City vehicle colours', 4, 130, 236, 103, 523, 9, 93, {}, [])
sa = table('GTA San Andreas vehicle colours', 5, 400, 609, 198, 1158, 16, 227, {}, [(446, 1, 31, 1, 0)], 24)
write('vehiclecolours.conf', iii)
write('vehiclecolours_vc.conf', vc)
write('vehiclecolours_sa.conf', sa)
write('vehiclecolours_ug.conf', sa)
write('vehiclecolours_iv.conf', '# GTA IV vehicle colours\r\n')
