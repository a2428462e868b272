#!/usr/bin/env python3
"""Writes the built-in vehicle colour tables under data/builtin/.

Each game's table lists, per vehicle model, the palette colour combinations the
model may appear in. GTA III's and San Andreas' come from the games' own carcols.dat,
kept as facts files in tools/carcols/ (model names resolved through the games'
vehicle definitions below). Vice City's is still generated deterministically within
the game's model and palette ranges, until its facts file is added."""
import re
import os
import random

OUT = os.path.join(os.path.dirname(__file__), '..', 'data', 'builtin')

III_NAMES = dict(enumerate("""landstal idaho stinger linerun peren sentinel patriot firetruk trash stretch
manana infernus blista pony mule cheetah ambulan fbicar moonbeam esperant taxi kuruma bobcat mrwhoop
bfinject corpse police enforcer securica banshee predator bus rhino barracks train chopper dodo coach
cabbie stallion rumpo rcbandit bellyup mrwongs mafia yardie yakuza diablos columb hoods airtrain deaddodo
speeder reefer panlant flatbed yankee escape borgnine toyz ghost""".split(), start=90))


# San Andreas' vehicles.ide, ids 400 to 611 in order.
SA_NAMES = dict(enumerate("""landstal bravura buffalo linerun peren sentinel dumper firetruk trash stretch
manana infernus voodoo pony mule cheetah ambulan leviathn moonbeam esperant taxi washing bobcat mrwhoop
bfinject hunter premier enforcer securica banshee predator bus rhino barracks hotknife artict1 previon
coach cabbie stallion rumpo rcbandit romero packer monster admiral squalo seaspar pizzaboy tram artict2
turismo speeder reefer tropic flatbed yankee caddy solair topfun skimmer pcj600 faggio freeway rcbaron
rcraider glendale oceanic sanchez sparrow patriot quad coastg dinghy hermes sabre rustler zr350 walton
regina comet bmx burrito camper marquis baggage dozer maverick vcnmav rancher fbiranch virgo greenwoo
jetmax hotring sandking blistac polmav boxville benson mesa rcgoblin hotrina hotrinb bloodra rnchlure
supergt elegant journey bike mtbike beagle cropdust stunt petro rdtrain nebula majestic buccanee shamal
hydra fcr900 nrg500 copbike cement towtruck fortune cadrona fbitruck willard forklift tractor combine
feltzer remingtn slamvan blade freight streak vortex vincent bullet clover sadler firela hustler intruder
primo cargobob tampa sunrise merit utility nevada yosemite windsor monstera monsterb uranus jester sultan
stratum elegy raindanc rctiger flash tahoma savanna bandito freiflat streakc kart mower duneride sweeper
broadway tornado at400 dft30 huntley stafford bf400 newsvan tug petrotr emperor wayfarer euros hotdog
club freibox artict3 androm dodo rccam launch copcarla copcarsf copcarvg copcarru picador swatvan alpha
phoenix glenshit sadlshit bagboxa bagboxb tugstair boxburg farmtr1 utiltr1""".split(), start=400))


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
    """A table from a facts file: "model, c1,c2, c1,c2, ..." lines in the game's own order; after a
    "car4" line each definition has four colours. Numbers are separated by commas or blanks, as the
    game reads them."""
    ids = {name: model for model, name in names.items()}
    assert len(ids) == len(names), 'model names must be unique'
    lines = ['# ' + title, '']
    per_definition = 2
    with open(path) as f:
        for raw in f:
            raw = raw.split('#', 1)[0].strip()
            if not raw:
                continue
            if raw == 'car4':
                per_definition = 4
                continue
            parts = [p for p in re.split(r'[,\s]+', raw) if p]
            model = ids[parts[0]]
            values = [int(v) for v in parts[1:]]
            assert values and len(values) % per_definition == 0, raw
            lines.append('# ' + parts[0])
            for i in range(0, len(values), per_definition):
                lines.append(' '.join(str(v) for v in [model] + values[i:i + per_definition]))
            lines.append('')
    return '\r\n'.join(lines).rstrip('\r\n') + '\r\n'


def write(name, text):
    with open(os.path.join(OUT, name), 'w', newline='') as f:
        f.write(text)


os.makedirs(OUT, exist_ok=True)
iii = from_facts('GTA III vehicle colours', os.path.join(os.path.dirname(__file__), 'carcols', 'iii.txt'), III_NAMES)
vc = table('GTA Vice City vehicle colours', 4, 130, 236, 103, 523, 9, 93, {}, [])
sa = from_facts('GTA San Andreas vehicle colours', os.path.join(os.path.dirname(__file__), 'carcols', 'sa.txt'), SA_NAMES)
write('vehiclecolours.conf', iii)
write('vehiclecolours_vc.conf', vc)
write('vehiclecolours_sa.conf', sa)
write('vehiclecolours_ug.conf', sa)
write('vehiclecolours_iv.conf', '# GTA IV vehicle colours\r\n')
