# Draws the busy overlay's spinner (progress.gif, progress@2x.gif) with ImageMagick: twelve frames
# at a scale (1: 64 px, 2: 128 px, the same drawing at twice the resolution), antialiased on the
# black backdrop the overlay puts behind the animation.
#   python3 progress_gif.py 1 progress.gif && python3 progress_gif.py 2 progress@2x.gif
import math, os, subprocess, sys, tempfile
scale = int(sys.argv[1]); out = sys.argv[2]
work = tempfile.mkdtemp()
size = 64 * scale
c = size / 2
r_in, r_out = 17 * scale, 29 * scale
width = 6.5 * scale
frames = []
for f in range(12):
    draw = []
    for i in range(12):
        # the head of the tail is segment f; older segments fade
        age = (f - i) % 12
        level = 1.0 - age / 12.0
        a = math.radians(i * 30 - 90)
        x1, y1 = c + r_in * math.cos(a), c + r_in * math.sin(a)
        x2, y2 = c + r_out * math.cos(a), c + r_out * math.sin(a)
        # the application's blue (#2E85CA) towards a pale blue
        base = (0x2E, 0x85, 0xCA); pale = (0xB8, 0xD8, 0xF2)
        col = tuple(round(pale[k] + (base[k] - pale[k]) * level) for k in range(3))
        col = '#%02X%02X%02X' % col
        draw += ['-stroke', col, '-strokewidth', str(width), '-draw', f'stroke-linecap round line {x1:.2f},{y1:.2f} {x2:.2f},{y2:.2f}']
    name = os.path.join(work, f'{f:02d}.png')
    subprocess.check_call(['convert', '-size', f'{size}x{size}', 'xc:black'] + draw + [name])
    frames.append(name)
subprocess.check_call(['convert', '-delay', '8', '-loop', '0', '-dispose', 'none'] + frames + ['-layers', 'Optimize', out])
