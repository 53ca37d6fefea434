#!/usr/bin/env python3
"""Reference values of the orientation tests (tests/unit/orientation_test.cpp).

Evaluates the firmware's invSqrt and one filter step one IEEE single-precision
operation at a time: every product, sum and conversion is rounded to float with
struct's 32-bit packing, in the order the firmware's -ffp-contract=off build
evaluates it (the two mixed-precision field terms in double, as written).
Nine significant digits name one float. Run: python3 tests/unit/float_reference.py
"""
import math
import struct
def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def bits(u): return struct.unpack('<f', struct.pack('<I', u))[0]
def invsqrt(x):
    halfx=f(0.5*x); i=struct.unpack('<i',struct.pack('<f',x))[0]
    y=bits((0x5F3759DF - ((i>>1) & 0xFFFFFFFF)) & 0xFFFFFFFF)
    return f(y*f(1.5-f(f(halfx*y)*y)))
def expo(x): return (struct.unpack('<I',struct.pack('<f',x))[0]>>23)&0xFF
def m(a,b): return f(a*b)
def a_(a,b): return f(a+b)
def s_(a,b): return f(a-b)
Kp=f(4.5); Ki=f(1.0); halfT=f(0.024)
def step(q,g,acc,mag):
    q0,q1,q2,q3=q; gx,gy,gz=map(f,g); ax,ay,az=map(f,acc); mx,my,mz=map(f,mag)
    q0q0=m(q0,q0);q0q1=m(q0,q1);q0q2=m(q0,q2);q0q3=m(q0,q3);q1q1=m(q1,q1);q1q2=m(q1,q2);q1q3=m(q1,q3);q2q2=m(q2,q2);q2q3=m(q2,q3);q3q3=m(q3,q3)
    n=invsqrt(a_(a_(m(ax,ax),m(ay,ay)),m(az,az))); ax,ay,az=m(ax,n),m(ay,n),m(az,n)
    n=invsqrt(a_(a_(m(mx,mx),m(my,my)),m(mz,mz))); mx,my,mz=m(mx,n),m(my,n),m(mz,n)
    t=lambda c,v: m(m(2.0,c),v)
    hx=a_(a_(t(mx,s_(s_(0.5,q2q2),q3q3)),t(my,s_(q1q2,q0q3))),t(mz,a_(q1q3,q0q2)))
    hy=a_(a_(t(mx,a_(q1q2,q0q3)),t(my,s_(s_(0.5,q1q1),q3q3))),t(mz,s_(q2q3,q0q1)))
    hz=a_(a_(t(mx,s_(q1q3,q0q2)),t(my,a_(q2q3,q0q1))),t(mz,s_(s_(0.5,q1q1),q2q2)))
    bx=f(math.sqrt(a_(m(hx,hx),m(hy,hy)))); bz=hz
    vx=m(2.0,s_(q1q3,q0q2)); vy=m(2.0,a_(q0q1,q2q3)); vz=a_(s_(s_(q0q0,q1q1),q2q2),q3q3)
    wx=f(m(2.0,bx)*(0.5-q2q2-q3q3)+t(bz,s_(q1q3,q0q2)))
    wy=a_(t(bx,s_(q1q2,q0q3)),t(bz,a_(q0q1,q2q3)))
    wz=f(t(bx,a_(q0q2,q1q3))+m(2.0,bz)*(0.5-q1q1-q2q2))
    ex=a_(s_(m(ay,vz),m(az,vy)),s_(m(my,wz),m(mz,wy)))
    ey=a_(s_(m(az,vx),m(ax,vz)),s_(m(mz,wx),m(mx,wz)))
    ez=a_(s_(m(ax,vy),m(ay,vx)),s_(m(mx,wy),m(my,wx)))
    if expo(ex) and expo(ey) and expo(ez):
        exI=a_(0.0,m(m(ex,Ki),halfT)); eyI=a_(0.0,m(m(ey,Ki),halfT)); ezI=a_(0.0,m(m(ez,Ki),halfT))
        gx=a_(a_(gx,m(Kp,ex)),exI); gy=a_(a_(gy,m(Kp,ey)),eyI); gz=a_(a_(gz,m(Kp,ez)),ezI)
    q0=a_(q0,m(s_(s_(m(-q1,gx),m(q2,gy)),m(q3,gz)),halfT))
    q1=a_(q1,m(s_(a_(m(q0,gx),m(q2,gz)),m(q3,gy)),halfT))
    q2=a_(q2,m(a_(s_(m(q0,gy),m(q1,gz)),m(q3,gx)),halfT))
    q3=a_(q3,m(s_(a_(m(q0,gz),m(q1,gy)),m(q2,gx)),halfT))
    n=invsqrt(a_(a_(a_(m(q0,q0),m(q1,q1)),m(q2,q2)),m(q3,q3)))
    return (m(q0,n),m(q1,n),m(q2,n),m(q3,n))


def show(q):
    return " ".join("%.9g" % x for x in q)


ident = (1.0, 0.0, 0.0, 0.0)
for x in (1.0, 4.0, 0.25, 2.0, 0.0):
    print("invSqrt(%g) = %.8g" % (x, invsqrt(x)))
print("gate open:", show(step(ident, (0, 0, 0), (0, 8192, 14189), (200, 100, -300))))
q = step(ident, (0, 0, 0), (0, 0, 0), (0, 0, 0))
print("zero inputs, first step:", show(q), "then:", show(step(q, (0, 0, 0), (0, 0, 0), (0, 0, 0))))
print("1 rad/s about z:", show(step(ident, (0, 0, 1), (0, 0, 16384), (0, 0, 0))))
w, z = bits(0x3F7FFFE3), bits(0x3CC49B90)
print("(0x3F7FFFE3, 0, 0, 0x3CC49B90) renormalised:", show(step((w, 0.0, 0.0, z), (0, 0, 0), (0, 0, 0), (0, 0, 0))))
a = bits(0x3EA638A4)
print("(0x3EA638A4, 0, a, 0) renormalised:", show(step((a, 0.0, a, 0.0), (0, 0, 0), (0, 0, 0), (0, 0, 0))))
